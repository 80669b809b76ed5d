#!/usr/bin/env bash
# One job of the GNU parallel recipe: compresses the pages whose names come
# NUL-separated on standard input (a chunk of the list) on one host, writes
# the results into OUT below their names, and prints the pages' JSON report on
# standard output.
#
#   compress-chunk.sh SLOT OUT HOST...
#
# SLOT, parallel's {%}, picks the HOST: slot 1 the first, slot 2 the second,
# round the list (name a host twice to give it two jobs at once). ":" is this
# machine, where the pages are compressed where they are. To any other host
# the pages travel as one tar stream over one ssh connection, are compressed
# in a temporary folder there (in memory where the host has /dev/shm), and
# come back as one tar stream, together with their report; the temporary
# folder is then removed. The host needs tar,
# find and velqor-compress.
#
# Environment: VELQOR_SSH, the ssh command (default: ssh; give it
# -o ControlMaster=auto -o ControlPath=... -o ControlPersist=60 so that the
# jobs share one connection per host); VELQOR_COMPRESS, the companion's name
# or path on every host (default: velqor-compress).
#
# The exit status is the companion's (1 if a page failed), or that of tar or
# ssh when the chunk could not travel; parallel's --joblog records it, and
# --resume-failed runs the chunk again.
set -euo pipefail
shopt -s lastpipe

[ $# -ge 3 ] || { echo "usage: compress-chunk.sh SLOT OUT HOST..." >&2; exit 2; }
slot=$1 out=$2
shift 2
hosts=("$@")
host=${hosts[(slot - 1) % ${#hosts[@]}]}
compress=${VELQOR_COMPRESS:-velqor-compress}
read -r -a ssh <<< "${VELQOR_SSH:-ssh}"
mkdir -p "$out"

if [ "$host" = : ]; then
  exec "$compress" -q --report jsonl --report-file /dev/stdout --files-from - -0 --out-dir "$out"
fi

# There: a temporary folder (its name the first line back), the pages
# unpacked into it in their folders, and the companion over every one of
# them into a folder beside, its report coming back on standard output. The
# folder is in memory where the host has /dev/shm (TMPDIR, when set, has the
# last word): the host's copies are gone in a moment, and flushing them to a
# disk would only slow the job down.
there='set -e
tmp=${TMPDIR:-/dev/shm}
[ -d "$tmp" ] && [ -w "$tmp" ] || tmp=/tmp
dir=$(mktemp -d "$tmp/velqor-chunk.XXXXXX")
echo "$dir"
mkdir "$dir/in" "$dir/out"
cd "$dir/in"
tar -x
find . -type f -printf "%P\0" |
  '"$compress"' -q --report jsonl --report-file /dev/stdout --files-from - -0 --out-dir ../out'
status=0
dir=""
# Links in the list are sent as the pages they lead to, as the companion
# follows a link named to it; a name may start with "-".
tar -c -h --null --verbatim-files-from -T - |
  "${ssh[@]}" "$host" "$there" |
  { IFS= read -r dir && cat; } || status=$?
if [ -n "$dir" ]; then
  # The results back, and the host's copy gone, in one more connection.
  "${ssh[@]}" "$host" "tar -c -C '$dir/out' .; s=\$?; rm -rf '$dir'; exit \$s" |
    tar -x -C "$out" || status=$?
fi
exit "$status"
