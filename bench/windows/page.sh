#!/usr/bin/env bash
# The companion on one big page (200 MB by default): natively on Linux and
# built for Windows under Wine, in the same rounds, beside the floor of a
# safe rewrite (bench/cli/run.sh measures all three; the Windows companion is
# its BASELINE here, run through Wine).
#
#   bench/windows/page.sh [linux build folder] [windows build folder] [size in MB]
#                         (default: build, build-windows, 200)
#
#   ROUNDS=5    rounds (see bench/cli/run.sh)
#
# In its output, "velqor-compress" is the Linux companion and "baseline" the
# Windows one under Wine. Wine gets a prefix of its own, booted once, removed
# at the end; its start (some 0.3 s) counts in the Windows figures, as it
# would for anyone who runs the program under Wine.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
linux=${1:-$here/../../build}
windows=$(cd "${2:-$here/../../build-windows}" && pwd)/bin/velqor-compress.exe
mb=${3:-200}
[ -f "$windows" ] || { echo "no $windows: run bash scripts/windows" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velqor-wine-page.XXXXXX")
prefix=$work/wine-prefix
trap 'bash "$here/../../cmake/wine-prefix.sh" stop "$prefix"; rm -rf "$work"' EXIT
bash "$here/../../cmake/wine-prefix.sh" start "$prefix"

# The Windows companion as a command bench/cli/run.sh can run like any other.
cat > "$work/velqor-compress-wine" <<WRAPPER
#!/bin/sh
export WINEPREFIX='$prefix' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DISPLAY=
exec wine '$windows' "\$@"
WRAPPER
chmod +x "$work/velqor-compress-wine"

ROUNDS=${ROUNDS:-5} BASELINE="$work/velqor-compress-wine" \
  FLOOR="$linux/bench/cli/safe_copy_floor" \
  bash "$here/../cli/run.sh" "$linux/src/cli/velqor-compress" "$mb"
