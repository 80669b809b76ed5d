#!/usr/bin/env bash
# Whole-process benchmark of velqor-compress on one big page (200 MB by
# default) against the physical floor of a safe rewrite, measured in the same
# run: safe_copy_floor reads the page, writes a temporary, flushes it, renames
# it and flushes the folder, and does nothing else.
#
#   bench/cli/run.sh [path/to/velqor-compress] [size in MB]
#
#   ROUNDS=9          rounds; each runs every contender once, in an order that
#                     turns round by round, and the medians count
#   BASELINE=PATH     another velqor-compress to run in the same rounds (say,
#                     a build of an earlier commit)
#   FLOOR=PATH        the floor program (default: next to the tool's build)
#
# Goals: the companion at most 1.3 times the floor's wall time; its peak
# resident memory at most 1.1 times the page's size.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-$here/../../build/src/cli/velqor-compress}
mb=${2:-200}
rounds=${ROUNDS:-9}
floor=${FLOOR:-$(dirname "$tool")/../../bench/cli/safe_copy_floor}
baseline=${BASELINE:-}
[ -x "$tool" ] || { echo "no executable at $tool; build the velqor-compress target" >&2; exit 2; }
[ -x "$floor" ] || { echo "no executable at $floor; build the safe_copy_floor target" >&2; exit 2; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "no executable at $baseline" >&2; exit 2; }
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
cat "$work/page.html" > /dev/null  # warm the page cache for every contender

# Runs one contender once; appends "<seconds> <peak KiB> <CPU seconds>" to
# $work/<name>.txt (CPU: user + system, which the disk's noise moves less).
run() {
  local name=$1
  shift
  rm -f "$work/out.html"
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%M %U %S" -o "$work/rss.txt" "$@" 2> "$work/stderr.txt" ||
    { cat "$work/stderr.txt" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.4f", e - s}')" \
    "$(tail -n1 "$work/rss.txt" | awk '{printf "%d %.2f", $1, $2 + $3}')" >> "$work/$name.txt"
  [ "$name" = floor ] || cp "$work/stderr.txt" "$work/$name.report"
  [ "$name" != tool ] || stat -c %s "$work/out.html" > "$work/tool.size"
}

contenders=(floor tool)
[ -n "$baseline" ] && contenders+=(baseline)
for round in $(seq "$rounds"); do
  # Turn the order each round, so that no contender always follows another.
  n=${#contenders[@]}
  for k in $(seq 0 $((n - 1))); do
    name=${contenders[$(((k + round) % n))]}
    case $name in
      floor) run floor "$floor" "$work/page.html" "$work/out.html" ;;
      tool) run tool "$tool" "$work/page.html" -o "$work/out.html" ;;
      baseline) run baseline "$baseline" "$work/page.html" -o "$work/out.html" ;;
    esac
  done
done
out_size=$(cat "$work/tool.size")

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
peak() { awk '$2 > m {m = $2} END {print m}'; }

floor_wall=$(cut -d' ' -f1 "$work/floor.txt" | median)
tool_wall=$(cut -d' ' -f1 "$work/tool.txt" | median)
floor_cpu=$(cut -d' ' -f3 "$work/floor.txt" | median)
tool_cpu=$(cut -d' ' -f3 "$work/tool.txt" | median)
tool_rss=$(peak < "$work/tool.txt")
floor_rss=$(peak < "$work/floor.txt")
echo "page:            $size bytes ($(awk -v s="$size" 'BEGIN {printf "%.1f", s / 1048576}') MiB), compacted to $out_size bytes"
echo "report:          $(cat "$work/tool.report")"
echo "machine:         $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v fw="$floor_wall" -v fr="$floor_rss" -v tw="$tool_wall" -v tr="$tool_rss" -v size="$size" \
    -v rounds="$rounds" -v fc="$floor_cpu" -v tc="$tool_cpu" 'BEGIN {
  printf "safe-copy floor: %.3f s wall (median), %.2f s CPU, peak %.1f MiB\n", fw, fc, fr / 1024
  printf "velqor-compress: %.3f s wall (median), %.2f s CPU, peak %.1f MiB\n", tw, tc, tr / 1024
  printf "time vs floor:   %.2fx (goal <= 1.3)\n", (fw > 0 ? tw / fw : 0)
  printf "peak vs page:    %.2fx (goal <= 1.1)\n", tr * 1024 / size
  printf "(medians of %d interleaved rounds; highest peak)\n", rounds
}'
if [ -n "$baseline" ]; then
  base_wall=$(cut -d' ' -f1 "$work/baseline.txt" | median)
  base_rss=$(peak < "$work/baseline.txt")
  base_cpu=$(cut -d' ' -f3 "$work/baseline.txt" | median)
  awk -v bw="$base_wall" -v br="$base_rss" -v fw="$floor_wall" -v bc="$base_cpu" 'BEGIN {
    printf "baseline:        %.3f s wall (median), %.2f s CPU, peak %.1f MiB, %.2fx the floor\n", bw, bc, br / 1024, bw / fw
  }'
fi
echo "all rounds (seconds, peak KiB, CPU seconds):"
for name in "${contenders[@]}"; do echo "  $name: $(tr '\n' ';' < "$work/$name.txt")"; done
