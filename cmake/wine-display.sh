#!/usr/bin/env bash
# Runs a command on the X display of the test run's Xvfb (started by
# wine-prefix.sh, which notes its number beside the prefix):
#   wine-display.sh PREFIX command args...
set -euo pipefail
prefix=$1
shift
display=$(cat "$prefix.display" 2>/dev/null || true)
if [ -z "$display" ]; then
  echo "wine-display.sh: no X display for $prefix (did the wine_prefix fixture run?)" >&2
  exit 1
fi
export DISPLAY=":$display"
exec "$@"
