#!/usr/bin/env bash
# Proves the README's recipe on one machine: a site compacted by GNU parallel
# on two "hosts", this one (:) and an SSH login to a private sshd on 127.0.0.1
# with a throw-away key, fed by a NUL list, reading the JSON report; every
# output must equal a single-process run, and the job log must show every job
# done. --local runs the same recipe without SSH (the CI test).
#
#   bench/cluster/run.sh [--local] [velqor-compress] [pages]
set -euo pipefail

local_only=false
if [ "${1:-}" = "--local" ]; then local_only=true; shift; fi
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-$here/../../build/src/cli/velqor-compress}")
pages=${2:-300}
[ -x "$tool" ] || { echo "no executable at $tool" >&2; exit 2; }
for c in parallel python3; do command -v $c > /dev/null || { echo "needs $c" >&2; exit 2; }; done

work=$(mktemp -d "${TMPDIR:-/tmp}/velqor-cluster.XXXXXX")
sshd_pid=""
port=""
cleanup() {
  [ -n "$sshd_pid" ] && { ssh -O exit -o ControlPath="$work/ssh/cm-%C" -p "$port" 127.0.0.1 2> /dev/null; kill "$sshd_pid" 2> /dev/null; } || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$here/../batch/gen_site.py" "$work/site" "$pages" 3
cd "$work/site"

# The reference: one process over the whole site.
"$tool" -q . --out-dir "$work/ref"

# The list of pages, NUL-separated so any name survives.
find . -name '*.html' -printf '%P\0' > "$work/pages.list"
count=$(tr -cd '\0' < "$work/pages.list" | wc -c)

logins=(--sshlogin :)
transfer=()
if ! $local_only; then
  for c in /usr/sbin/sshd ssh ssh-keygen rsync; do
    command -v $c > /dev/null || { echo "needs $c (or run with --local)" >&2; exit 2; }
  done
  mkdir -p "$work/ssh" "$work/remote" && chmod 700 "$work/ssh"
  ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host" -C velqor-host
  ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/user" -C velqor-user
  cp "$work/ssh/user.pub" "$work/ssh/authorized_keys"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat > "$work/ssh/sshd_config" <<CONF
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
# The "other host" works in a folder of its own, as a real one would.
ForceCommand cd $work/remote && exec /bin/sh -c "\$SSH_ORIGINAL_COMMAND"
CONF
  [ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd
  /usr/sbin/sshd -D -e -f "$work/ssh/sshd_config" 2> "$work/ssh/sshd.log" &
  sshd_pid=$!
  # One connection, shared by every job and every rsync: a handshake costs
  # more than a page.
  ssh_cmd="ssh -p $port -i $work/ssh/user -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o BatchMode=yes -o ControlMaster=auto -o ControlPath=$work/ssh/cm-%C -o ControlPersist=60"
  for _ in $(seq 50); do $ssh_cmd "$(id -un)@127.0.0.1" true 2> /dev/null && break; sleep 0.1; done
  $ssh_cmd "$(id -un)@127.0.0.1" true || { cat "$work/ssh/sshd.log" >&2; exit 1; }
  logins=(--sshlogin : --sshlogin "2/$ssh_cmd $(id -un)@127.0.0.1")
  # Each page travels to the SSH host and its result comes back; the remote
  # copies are removed after the job.
  transfer=(--transferfile {} --return "out/{}" --cleanup)
fi

# The recipe: pages in groups of $group per job (each page's file travels to
# the SSH host and its result back), the JSON report of every job collected
# on standard output.
group=${GROUP:-50}
run() {
  parallel -0 --joblog "$work/jobs.log" "$@" "${logins[@]}" "${transfer[@]}" -j 2 -N "$group" \
    "$tool" -q --report jsonl --report-file /dev/stdout --out-dir out {} \
    < "$work/pages.list" >> "$work/report.jsonl"
}
start=$(date +%s.%N)
run
end=$(date +%s.%N)
# A rerun with --resume-failed finds nothing left to do.
run --resume-failed

diff -r "$work/ref" out > /dev/null || { echo "outputs differ from a single-process run" >&2; diff -rq "$work/ref" out >&2; exit 1; }
python3 - "$work/jobs.log" "$work/report.jsonl" "$count" <<'PY'
import json, sys
log, report, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
rows = [l.split("\t") for l in open(log).read().splitlines()[1:]]
failed = [r for r in rows if r[6] != "0" or r[7] != "0"]
assert rows and not failed, f"{len(rows)} jobs, failed: {failed[:3]}"
hosts = {r[1] for r in rows}
pages = [json.loads(l) for l in open(report) if l.strip()]
done = [p for p in pages if p.get("status") == "ok"]
summaries = [p for p in pages if "summary" in p]
assert len(done) == count, f"{len(done)} pages reported done of {count}"
assert all(s["summary"]["failed"] == 0 for s in summaries)
print(f"{count} pages, {len(rows)} jobs on {sorted(hosts)}: all done, outputs equal")
PY
awk -v n="$count" -v t="$(awk "BEGIN {print $end - $start}")" 'BEGIN {printf "wall %.2f s, %.0f pages/s\n", t, n / t}'
