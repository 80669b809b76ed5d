#!/usr/bin/env bash
# Whole-process benchmark of velqor-compress on a generated site: pages per
# second with --out-dir and --in-place, against another build of the companion
# (e.g. an earlier commit's) and Debian's `minify -r`, in interleaved rounds
# (medians), then how time grows with the number of pages and with -j.
#
#   bench/batch/run.sh [velqor-compress] [other velqor-compress or ""] [pages]
#
# Environment: ROUNDS (default 3), SCALES ("1000 10000 50000"), FLUSHES
# ("syncfs fdatasync": the page files' flush methods, through VELQOR_FLUSH),
# WORK (a folder on the file system to measure; default $TMPDIR).
# Each run writes and flushes for real: figures depend on the disk and on
# whatever else writes to it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-$here/../../build/src/cli/velqor-compress}
other=${2:-}
pages=${3:-10000}
rounds=${ROUNDS:-3}
scales=${SCALES:-1000 10000 50000}
flushes=${FLUSHES:-syncfs fdatasync}
[ -x "$tool" ] || { echo "no executable at $tool" >&2; exit 2; }

work=$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/velqor-batch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
# Runs "$@" and prints its wall time in seconds; a failing run stops the bench.
timed() {
  local t0 t1
  t0=$(now)
  "$@" > /dev/null 2> "$work/stderr" || { cat "$work/stderr" >&2; echo "failed: $*" >&2; exit 1; }
  t1=$(now)
  awk "BEGIN {printf \"%.4f\", $t1 - $t0}"
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
rate() { awk "BEGIN {printf \"%.0f\", $1 / $2}"; }

python3 "$here/gen_site.py" "$work/site" "$pages"
count=$(find "$work/site" -name '*.html' | wc -l)
bytes=$(du -sb "$work/site" | cut -f1)
echo "site: $count pages, $((bytes / 1000000)) MB; $(nproc) cores; $rounds rounds; $(df -T "$work" | awk 'NR==2 {print $2}') at $work"
cat "$work/site"/*/*.html > /dev/null 2>&1 || true

declare -A samples
add() { samples[$1]="${samples[$1]:-} $2"; }
fresh() { rm -rf "$work/out" "$work/copy"; mkdir "$work/out"; sync; }

for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  for flush in $flushes; do
    fresh; add "out-dir $flush" "$(VELQOR_FLUSH=$flush timed "$tool" -q "$work/site" --out-dir "$work/out")"
    fresh; cp -r "$work/site" "$work/copy"; sync
    add "in-place $flush" "$(VELQOR_FLUSH=$flush timed "$tool" -q --in-place "$work/copy")"
  done
  if [ -n "$other" ]; then
    fresh; add "out-dir other" "$(timed "$other" -q "$work/site" --out-dir "$work/out")"
    fresh; cp -r "$work/site" "$work/copy"; sync
    add "in-place other" "$(timed "$other" -q --in-place "$work/copy")"
  fi
  if command -v minify > /dev/null; then
    fresh; add "minify" "$(timed minify -r -o "$work/out/" "$work/site")"
  fi
done

echo
echo "pages/s (median of $rounds; $count pages)"
for key in "${!samples[@]}"; do
  m=$(echo "${samples[$key]}" | median)
  printf '  %-20s %8s pages/s  (%s s)\n' "$key" "$(rate "$count" "$m")" "$m"
done | sort

echo
echo "scaling, --out-dir, default flush (median of 3)"
for n in $scales; do
  rm -rf "$work/scale"; python3 "$here/gen_site.py" "$work/scale" "$n" 2
  echo "scale $n" >&2
  for j in 1 2; do
    s=""
    for _ in 1 2 3; do fresh; s="$s $(timed "$tool" -q -j "$j" "$work/scale" --out-dir "$work/out")"; done
    m=$(echo "$s" | median)
    printf '  %6d pages  -j %d  %7s s  %8s pages/s\n' "$n" "$j" "$m" "$(rate "$n" "$m")"
  done
done
