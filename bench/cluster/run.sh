#!/usr/bin/env bash
# Proves and measures the README's GNU parallel recipe on one machine: a
# generated site (with a few awkward names) compacted on two "hosts", this one
# (:) and an SSH login to a private sshd on 127.0.0.1 with a throw-away key.
# The NUL list is cut into chunks of PER_JOB pages; each job takes one chunk,
# and a chunk for the SSH host travels there as one tar stream and back as one
# (compress-chunk.sh). Checked: every output equals a single-process run, the
# job log shows every job done, the JSON report names every page once, both
# hosts worked, a rerun with --resume-failed finds nothing to do, and after
# a failed job --resume-failed redoes that job alone.
#
# Measured: pages per second of one local run of the companion over the whole
# list against the recipe's (its last flush included), in ROUNDS (default 3)
# rounds of one run each; the ratio is the median of the rounds' ratios. SSH_OPTIONS adds options to the ssh command
# (e.g. -c aes128-gcm@openssh.com).
#
# --local stands in for the SSH host with a plain shell in a folder of its
# own (no sshd, no encryption): the same tar streams, names and reports; it
# runs as a test.
#
#   bench/cluster/run.sh [--local] [velqor-compress] [pages] [pages per job]
set -euo pipefail

local_only=false
if [ "${1:-}" = "--local" ]; then local_only=true; shift; fi
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-$here/../../build/src/cli/velqor-compress}")
pages=${2:-10000}
per_job=${3:-1000}
rounds=${ROUNDS:-3}
$local_only && rounds=${ROUNDS:-1}
[ -x "$tool" ] || { echo "no executable at $tool" >&2; exit 2; }
for c in parallel python3 tar; do command -v $c > /dev/null || { echo "needs $c" >&2; exit 2; }; done

work=$(mktemp -d "${TMPDIR:-/tmp}/velqor-cluster.XXXXXX")
# The other host's temporary folders, in memory as compress-chunk.sh puts
# them where it can, kept apart to see that none is left behind.
remote_tmp=$(mktemp -d /dev/shm/velqor-cluster.XXXXXX 2> /dev/null) || remote_tmp=$work/remote-tmp
mkdir -p "$remote_tmp"
sshd_pid=""
cleanup() {
  if [ -n "$sshd_pid" ]; then
    $VELQOR_SSH -O exit "$login" 2> /dev/null || true
    kill "$sshd_pid" 2> /dev/null || true
  fi
  rm -rf "$work" "$remote_tmp"
}
trap cleanup EXIT

python3 "$here/../batch/gen_site.py" "$work/site" "$pages" 3
cd "$work/site"
# Names a list must carry whole: a space, a newline, a leading dash, bytes
# that are not UTF-8, a folder of their own.
mkdir -p "odd names"
sample=$(find . -name 'p*.html' -print -quit)
for name in "odd names/a b.html" $'odd names/line\nbreak.html' "-dash.html" $'\xcd\xf8\xd2\xb3.html'; do
  cp -- "$sample" "$name"
done
find . -type f -name '*.html' -printf '%P\0' |
  # The awkward names lead the second chunk, the first to travel.
  python3 -c 'import sys
names = [n for n in sys.stdin.buffer.read().split(b"\0") if n]
odd = [n for n in names if not n.split(b"/")[-1].startswith(b"p")]
rest = [n for n in names if n not in odd]
k = int(sys.argv[1])
sys.stdout.buffer.write(b"".join(n + b"\0" for n in rest[:k] + odd + rest[k:]))' "$per_job" \
  > "$work/pages.list"
count=$(tr -cd '\0' < "$work/pages.list" | wc -c)

# The companion is found on the hosts by name, as an installed one would be.
mkdir -p "$work/bin"
ln -s "$tool" "$work/bin/velqor-compress"
export PATH="$work/bin:$PATH"

mkdir -p "$work/remote"
if $local_only; then
  # The "other host": a shell started in a folder of its own, counting its
  # connections as the sshd below does.
  cat > "$work/bin/fake-ssh" << SH
#!/bin/sh
shift  # the host
echo >> "$work/remote.connections"
cd "$work/remote" && TMPDIR="$remote_tmp" exec /bin/sh -c "\$*"
SH
  chmod +x "$work/bin/fake-ssh"
  export VELQOR_SSH="$work/bin/fake-ssh"
  login=stand-in
else
  for c in /usr/sbin/sshd ssh ssh-keygen; do
    command -v $c > /dev/null || { echo "needs $c (or run with --local)" >&2; exit 2; }
  done
  mkdir -p "$work/ssh" && chmod 700 "$work/ssh"
  ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host" -C velqor-host
  ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/user" -C velqor-user
  cp "$work/ssh/user.pub" "$work/ssh/authorized_keys"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat > "$work/ssh/sshd_config" << CONF
ListenAddress 127.0.0.1
Port $port
HostKey $work/ssh/host
AuthorizedKeysFile $work/ssh/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
PidFile $work/ssh/sshd.pid
# The "other host" works in a folder of its own, as a real one would, and
# finds the companion on its PATH.
ForceCommand echo >> $work/remote.connections; cd $work/remote && PATH=$work/bin:\$PATH TMPDIR=$remote_tmp exec /bin/sh -c "\$SSH_ORIGINAL_COMMAND"
CONF
  [ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd
  /usr/sbin/sshd -D -e -f "$work/ssh/sshd_config" 2> "$work/ssh/sshd.log" &
  sshd_pid=$!
  # One connection per host, shared by every job: a handshake costs more
  # than many pages.
  export VELQOR_SSH="ssh -p $port -i $work/ssh/user -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o BatchMode=yes -o ControlMaster=auto -o ControlPath=$work/ssh/cm-%C -o ControlPersist=60 ${SSH_OPTIONS:-}"
  login="$(id -un)@127.0.0.1"
  for _ in $(seq 50); do $VELQOR_SSH "$login" true 2> /dev/null && break; sleep 0.1; done
  $VELQOR_SSH "$login" true || { cat "$work/ssh/sshd.log" >&2; exit 1; }
fi

# The recipe: chunks of $per_job names, one job per host at a time (-j 2:
# this machine and $login); the job log records each chunk, the JSON
# reports of all chunks are collected on standard output.
recipe() {  # recipe OUT JOBLOG [parallel options...]
  local out=$1 log=$2
  shift 2
  parallel --pipe --recend '\0' -N "$per_job" -j 2 --joblog "$log" "$@" \
    "$here/compress-chunk.sh" {%} "$out" : "$login" < "$work/pages.list"
}
now() { date +%s.%N; }

local_times=()
recipe_times=()
for round in $(seq "$rounds"); do
  rm -rf "$work/ref" "$work/out" "$work/jobs.log" "$work/report.jsonl"
  sync
  start=$(now)
  velqor-compress -q --files-from "$work/pages.list" -0 --out-dir "$work/ref"
  local_times+=("$(awk "BEGIN {print $(now) - $start}")")
  sync
  start=$(now)
  recipe "$work/out" "$work/jobs.log" > "$work/report.jsonl"
  sync -f "$work/out"  # as the README says: tar does not flush what it writes
  recipe_times+=("$(awk "BEGIN {print $(now) - $start}")")
done

diff -r "$work/ref" "$work/out" > /dev/null ||
  { echo "outputs differ from a single-process run" >&2; diff -rq "$work/ref" "$work/out" >&2; exit 1; }
connections=$(wc -l < "$work/remote.connections")
python3 - "$work/jobs.log" "$work/report.jsonl" "$work/pages.list" "$per_job" "$connections" << 'PY'
import base64, json, math, sys
log, report, listing, per_job, connections = sys.argv[1:6]
names = sorted(n for n in open(listing, "rb").read().split(b"\0") if n)
rows = [l.split("\t") for l in open(log).read().splitlines()[1:]]
failed = [r for r in rows if r[6] != "0" or r[7] != "0"]
assert len(rows) == math.ceil(len(names) / int(per_job)) and not failed, \
    f"{len(rows)} jobs, failed: {failed[:3]}"
assert int(connections) > 0, "the other host was never reached"
objects = [json.loads(l) for l in open(report, encoding="utf-8") if l.strip()]
summaries = [o["summary"] for o in objects if "summary" in o]
done = sorted(base64.b64decode(o["path_base64"]) if "path_base64" in o else o["path"].encode()
              for o in objects if o.get("status") == "ok")
assert done == names, (f"{len(done)} pages reported done of {len(names)}; not reported: "
                       f"{sorted(set(names) - set(done))[:3]}, unknown: {sorted(set(done) - set(names))[:3]}")
assert len(summaries) == len(rows) and all(s["failed"] == 0 for s in summaries)
assert sum(s["pages"] for s in summaries) == len(names)
print(f"{len(names)} pages, {len(rows)} jobs, {connections} connections to the other host: "
      "all done, outputs equal, every page reported once")
PY

# Nothing left to do: a rerun with --resume-failed runs no job.
before=$(wc -l < "$work/jobs.log")
recipe "$work/out" "$work/jobs.log" --resume-failed > "$work/again.jsonl"
[ "$(wc -l < "$work/jobs.log")" -eq "$before" ] && [ ! -s "$work/again.jsonl" ] ||
  { echo "--resume-failed ran jobs again after a clean run" >&2; exit 1; }

# A job that fails, on either host, is the one run again: the first page of
# the first chunk (this machine's) and of the second (the other host's) gone.
nth() { head -z -n "$1" "$work/pages.list" | tail -z -n 1 | tr -d '\0'; }
gone=("$(nth 1)" "$(nth $((per_job + 1)))")
mv -- "${gone[0]}" "$work/gone0"
mv -- "${gone[1]}" "$work/gone1"
if recipe "$work/out2" "$work/jobs2.log" > "$work/report2.jsonl" 2> "$work/errors2"; then
  echo "the recipe succeeded without two of its pages" >&2
  exit 1
fi
mv -- "$work/gone0" "${gone[0]}"
mv -- "$work/gone1" "${gone[1]}"
failed=$(awk -F'\t' 'NR > 1 && $7 != 0' "$work/jobs2.log" | wc -l)
before=$(wc -l < "$work/jobs2.log")
recipe "$work/out2" "$work/jobs2.log" --resume-failed > "$work/report2b.jsonl"
rerun=$(($(wc -l < "$work/jobs2.log") - before))
diff -r "$work/ref" "$work/out2" > /dev/null ||
  { echo "outputs after --resume-failed differ from a single-process run" >&2; exit 1; }
[ "$failed" -eq 2 ] && [ "$rerun" -eq 2 ] ||
  { echo "$failed jobs failed, $rerun were run again; expected 2 and 2" >&2; cat "$work/errors2" >&2; exit 1; }
leftovers=$(find "$work/remote" "$remote_tmp" -mindepth 1 | wc -l)
[ "$leftovers" -eq 0 ] || { echo "the other host kept $leftovers files" >&2; exit 1; }
echo "two pages gone: 2 jobs failed; --resume-failed ran those 2 again; outputs equal, nothing left on the other host"

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
local_s=$(median "${local_times[@]}")
recipe_s=$(median "${recipe_times[@]}")
# The ratio of each round's pair, run one after the other: on a machine busy
# with other work the pairs share its load better than the medians do.
ratios=()
for i in "${!local_times[@]}"; do
  ratios+=("$(awk "BEGIN {print ${local_times[i]} / ${recipe_times[i]}}")")
done
awk -v h="$login" -v n="$count" -v l="$local_s" -v r="$recipe_s" -v x="$(median "${ratios[@]}")" \
    -v k="$rounds" -v j="$per_job" -v all="${ratios[*]}" 'BEGIN {
  printf "one local run: %.2f s, %.0f pages/s\n", l, n / l
  printf "two hosts (: and %s), %d pages a job: %.2f s, %.0f pages/s\n", h, j, r, n / r
  printf "pages/s of the recipe against one local run: %.2f x (median of %d rounds: %s)\n", x, k, all
}'
