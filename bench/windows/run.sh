#!/usr/bin/env bash
# The engine on Linux and under Wine in the same run: compaction_bench of the
# Linux build against the same benchmark built for Windows, run by Wine.
#
#   bench/windows/run.sh [linux build folder] [windows build folder]
#                        (default: build and build-windows)
#
#   ROUNDS=5          rounds; each runs both once, the first of them turning
#                     round by round, and the medians count
#   FILTER=regex      the benchmarks (default: the passes, a plain copy, the
#                     counts on the typical page, and the passes on two threads)
#
# Prints, per benchmark, the median time on Linux and under Wine and their
# ratio. Wine gets a prefix of its own, booted once, removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
linux=${1:-$here/../../build}/bench/compaction_bench
windows=${2:-$here/../../build-windows}/bench/compaction_bench.exe
rounds=${ROUNDS:-5}
filter=${FILTER:-'^BM_(Compact/typical|Memcpy/typical|Count/utf8_typical/kernel:2|Count/gbk|Compact/typical_threads/threads:2/real_time)$'}
[ -x "$linux" ] || { echo "no $linux: build the compaction_bench target" >&2; exit 2; }
[ -f "$windows" ] || { echo "no $windows: run bash scripts/windows" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velqor-wine-bench.XXXXXX")
prefix=$work/wine-prefix
trap 'bash "$here/../../cmake/wine-prefix.sh" stop "$prefix"; rm -rf "$work"' EXIT
bash "$here/../../cmake/wine-prefix.sh" start "$prefix"

args=(--benchmark_filter="$filter" --benchmark_format=json)
run() {  # <contender> <round>
  if [ "$1" = linux ]; then
    "$linux" "${args[@]}" >"$work/linux.$2.json"
  else
    WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= \
      wine "$windows" "${args[@]}" >"$work/wine.$2.json"
  fi
}
for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then run linux "$r"; run wine "$r"; else run wine "$r"; run linux "$r"; fi
  echo "round $((r + 1)) of $rounds done" >&2
done

python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
times = {}
for who in ("linux", "wine"):
    for r in range(rounds):
        with open(f"{work}/{who}.{r}.json") as f:
            for b in json.load(f)["benchmarks"]:
                ms = b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[b["time_unit"]]
                times.setdefault(b["name"], {}).setdefault(who, []).append(ms)
print(f"medians of {rounds} interleaved rounds")
print(f"{'benchmark':58} {'Linux ms':>10} {'Wine ms':>10} {'Wine/Linux':>10}")
for name, t in times.items():
    l, w = statistics.median(t["linux"]), statistics.median(t["wine"])
    print(f"{name:58} {l:10.2f} {w:10.2f} {w / l:10.2f}")
PY
