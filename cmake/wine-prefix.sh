#!/usr/bin/env bash
# Makes and boots the Wine prefix a test run shares, and keeps its wineserver
# alive until `stop`:
#   wine-prefix.sh start|stop PREFIX
# Wine's output goes to PREFIX.log: the services it starts stay alive, and a
# pipe they held open would keep CTest waiting for this test to end.
set -euo pipefail
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
log=$WINEPREFIX.log

case $action in
  start)
    # A prefix from an earlier run, and a server still serving it, go first.
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # The server first, persistent (a second server cannot be made persistent
    # once the boot has started one): it, and the services the boot starts,
    # stay until `stop`.
    wineserver --persistent >"$log" 2>&1 </dev/null
    if ! wineboot --init >>"$log" 2>&1 </dev/null; then
      cat "$log" >&2
      exit 1
    fi
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: wine-prefix.sh start|stop PREFIX" >&2
    exit 2
    ;;
esac
