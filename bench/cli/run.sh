#!/usr/bin/env bash
# Whole-process benchmark of velqor-compress: one big page (200 MB by default)
# against cp of the same file, with wall time and peak memory from GNU time.
#
#   bench/cli/run.sh [path/to/velqor-compress] [size in MB]
#
# Goals: at most 2 times cp's wall time; peak resident memory at most 2.5
# times the page's size. Each command runs several times on a warm page cache
# and the fastest run counts, so disk noise from other work weighs less.
set -euo pipefail

tool=${1:-$(dirname "$0")/../../build/src/cli/velqor-compress}
mb=${2:-200}
runs=${RUNS:-3}
[ -x "$tool" ] || { echo "no executable at $tool; build the velqor-compress target" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs GNU time (Debian package: time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velqor-cli-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A page of typical markup: CR LF after tags, indentation in runs of spaces,
# <strong> and <blockquote> in three letter cases, Chinese text in UTF-8.
python3 - "$work/page.html" "$mb" <<'PY'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
block = (
    "<div class=\"item\">\r\n"
    "      <p>网页压缩工具 makes pages <strong>smaller</strong> by plain rewriting.</p>\r\n"
    "      <BLOCKQUOTE>   quoted   text   </BLOCKQUOTE>\r\n"
    "      <Strong>note</Strong> a&nbsp;b   c\r\n"
    "</div>\r\n"
).encode("utf-8")
target = mb * 1000 * 1000
with open(path, "wb") as f:
    chunk = block * (1 << 14)
    written = 0
    while written + len(chunk) <= target:
        f.write(chunk)
        written += len(chunk)
    f.write((block * (target // len(block) + 1))[: target - written])
PY
size=$(stat -c %s "$work/page.html")
cat "$work/page.html" > /dev/null  # warm the page cache for both contenders

# Prints "<seconds> <peak KiB>" for the fastest of $runs runs of the command.
measure() {
  local best_wall="" best_rss=0
  for _ in $(seq "$runs"); do
    rm -f "$work/out.html"
    /usr/bin/time -v -o "$work/time.txt" "$@" 2> "$work/stderr.txt" ||
      { cat "$work/stderr.txt" >&2; exit 1; }
    local wall rss
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
             n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' \
           "$work/time.txt")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    if [ -z "$best_wall" ] || awk "BEGIN {exit !($wall < $best_wall)}"; then best_wall=$wall; fi
    [ "$rss" -gt "$best_rss" ] && best_rss=$rss
  done
  echo "$best_wall $best_rss"
}

read -r cp_wall cp_rss < <(measure cp "$work/page.html" "$work/out.html")
# The floor of any tool that reads a page into memory and writes it back
# safely: a user-space copy flushed to disk (cp copies inside the kernel and
# flushes nothing).
read -r dd_wall dd_rss < <(measure dd if="$work/page.html" of="$work/out.html" bs=1M conv=fsync status=none)
read -r vc_wall vc_rss < <(measure "$tool" "$work/page.html" -o "$work/out.html")
report=$(cat "$work/stderr.txt")
out_size=$(stat -c %s "$work/out.html")

awk -v size="$size" -v out="$out_size" -v cpw="$cp_wall" -v cpr="$cp_rss" \
    -v dw="$dd_wall" -v vw="$vc_wall" -v vr="$vc_rss" -v runs="$runs" -v report="$report" 'BEGIN {
  mib = size / 1048576
  printf "page:            %d bytes (%.1f MiB), compacted to %d bytes\n", size, mib, out
  printf "report:          %s\n", report
  printf "cp:              %.2f s wall, peak %.1f MiB\n", cpw, cpr / 1024
  printf "dd conv=fsync:   %.2f s wall (user-space copy flushed to disk)\n", dw
  printf "velqor-compress: %.2f s wall, peak %.1f MiB\n", vw, vr / 1024
  printf "time vs cp:      %.2fx (goal <= 2)\n", (cpw > 0 ? vw / cpw : 0)
  printf "peak vs page:    %.2fx (goal <= 2.5)\n", vr * 1024 / size
  printf "(fastest wall time and highest peak of %d runs each)\n", runs
}'
