#!/usr/bin/env bash
# What the progress line costs: the generated site run with standard error on
# a pseudo-terminal (under `script`), where the line is drawn, against the
# same run with standard error in a file, where it is not; optionally against
# another build of the companion on the terminal too (e.g. an earlier
# commit's). Interleaved rounds, their order turned about every other round
# so that a drift (other work flushing the same disk) weighs on both; medians
# of the times and of each round's ratio. A dry run (no disk writes, so the
# work is all compaction and report) and a real --out-dir run. Wall time, and
# the companion's own processor time (user + system), which other work on a
# shared machine disturbs less.
#
#   bench/batch/progress.sh [velqor-compress] [other velqor-compress or ""] [pages]
#
# Environment: ROUNDS (default 7), MODES (the runs, split on '|'; default
# "-n|--out-dir out"), WORK (a folder on the file system to measure; default
# $TMPDIR).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-$here/../../build/src/cli/velqor-compress}")
other=${2:-}
[ -z "$other" ] || other=$(realpath "$other")
pages=${3:-10000}
rounds=${ROUNDS:-7}
IFS='|' read -r -a modes <<< "${MODES:--n|--out-dir out}"
command -v script > /dev/null || { echo "needs script (bsdutils)" >&2; exit 2; }

work=$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/velqor-progress-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$here/gen_site.py" "$work/site" "$pages"
cat "$work/site"/*/*.html > /dev/null 2>&1 || true

now() { date +%s.%N; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
# Runs the shell command $1 with its standard error on a new terminal and
# prints its wall time; the terminal's bytes go to $work/tty, the processor
# time of the command in seconds to $work/cpu.
on_tty() {
  local t0 t1
  rm -rf "$work/out"; mkdir "$work/out"; sync
  printf '%s\ntimes > %q\n' "$1" "$work/times" > "$work/run.sh"
  t0=$(now)
  script -qec "bash $work/run.sh" /dev/null < /dev/null > "$work/tty"
  t1=$(now)
  # The children's line of `times`: "0m1.234s 0m0.567s".
  sed -n 2p "$work/times" | awk '{gsub(/[ms]/, " "); print $1 * 60 + $2 + $3 * 60 + $4}' > "$work/cpu"
  awk "BEGIN {printf \"%.4f\", $t1 - $t0}"
}

declare -A samples
add() { samples[$1]="${samples[$1]:-} $2"; }
cd "$work"
for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  for mode in "${modes[@]}"; do
    arms=(progress none)
    [ $((round % 2)) -eq 0 ] && arms=(none progress)
    [ -z "$other" ] || arms+=(other)
    for arm in "${arms[@]}"; do
      case $arm in
        progress)
          with=$(on_tty "'$tool' $mode site > /dev/null")
          draws=$(grep -o ' pages (' "$work/tty" | wc -l)
          [ "$draws" -gt 0 ] || { echo "no progress line drawn" >&2; exit 1; }
          add "$mode draws" "$draws"
          add "$mode tty, progress" "$with"
          cpuWith=$(cat "$work/cpu")
          add "$mode cpu tty, progress" "$cpuWith" ;;
        none)
          without=$(on_tty "'$tool' $mode site > /dev/null 2> '$work/stderr'")
          add "$mode file, none" "$without"
          cpuWithout=$(cat "$work/cpu")
          add "$mode cpu file, none" "$cpuWithout" ;;
        other)
          add "$mode tty, other" "$(on_tty "'$other' $mode site > /dev/null")"
          add "$mode cpu tty, other" "$(cat "$work/cpu")" ;;
      esac
    done
    add "$mode ratio" "$(awk "BEGIN {printf \"%.4f\", $with / $without}")"
    add "$mode cpu ratio" "$(awk "BEGIN {printf \"%.4f\", $cpuWith / $cpuWithout}")"
  done
done

echo "median of $rounds rounds, $pages pages, $(nproc) cores (wall time of script + the run;"
echo "cpu: the run's user + system time)"
for key in "${!samples[@]}"; do
  case $key in
    *draws | *ratio) printf '  %-28s %8s\n' "$key" "$(echo "${samples[$key]}" | median)" ;;
    *) printf '  %-28s %8s s\n' "$key" "$(echo "${samples[$key]}" | median)" ;;
  esac
done | sort
for mode in "${modes[@]}"; do
  with=$(echo "${samples["$mode tty, progress"]}" | median)
  without=$(echo "${samples["$mode file, none"]}" | median)
  echo "  $mode: with the progress line / without: $(awk "BEGIN {printf \"%.3f\", $with / $without}") (medians)"
done
