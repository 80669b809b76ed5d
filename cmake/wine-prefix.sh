#!/usr/bin/env bash
# Makes and boots the Wine prefix a test run shares, keeps its wineserver
# alive until `stop`, and starts the X display (Xvfb) that the tests of
# windows use:
#   wine-prefix.sh start PREFIX LOCALES HOLDER
#   wine-prefix.sh stop PREFIX
# Wine's output goes to PREFIX.log: the services it starts stay alive, and a
# pipe they held open would keep CTest waiting for this test to end. The
# display's number is written to PREFIX.display.
set -euo pipefail
action=$1
# Nothing of the prefix reaches the host's menus (winemenubuilder).
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY=
log=$WINEPREFIX.log

stop_display() {
  if [ -f "$WINEPREFIX.xvfb.pid" ]; then
    kill "$(cat "$WINEPREFIX.xvfb.pid")" 2>/dev/null || true
    rm -f "$WINEPREFIX.xvfb.pid"
  fi
  rm -f "$WINEPREFIX.display"
}

case $action in
  start)
    locales=$3 holder=$4
    # A prefix from an earlier run, and a server still serving it, go first
    # (the server gone for good before its prefix is).
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    stop_display
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # zh_CN.UTF-8 for Wine's Chinese runs, in a folder of our own (LOCPATH):
    # the system's locales are left as they are. Made once per build folder.
    if [ ! -f "$locales/zh_CN.UTF-8/LC_CTYPE" ]; then
      mkdir -p "$locales"
      localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8" >"$locales.log" 2>&1 || true
      if [ ! -f "$locales/zh_CN.UTF-8/LC_CTYPE" ]; then
        cat "$locales.log" >&2
        exit 1
      fi
    fi
    # The display first: a screen of its own, numbered by Xvfb itself
    # (other displays may be in use on this machine). The boot starts the
    # desktop process that every window of the prefix goes through, on the
    # display it is given, so it is given this one; programs run without
    # one (DISPLAY=) still run, they only cannot open windows.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WINEPREFIX.display" \
      >"$WINEPREFIX.xvfb.log" 2>&1 </dev/null &
    echo $! >"$WINEPREFIX.xvfb.pid"
    for _ in $(seq 100); do
      [ -s "$WINEPREFIX.display" ] && break
      sleep 0.1
    done
    if [ ! -s "$WINEPREFIX.display" ]; then
      cat "$WINEPREFIX.xvfb.log" >&2
      exit 1
    fi
    # The server first, persistent (a second server cannot be made persistent
    # once the boot has started one): it, and the services the boot starts,
    # stay until `stop`.
    wineserver --persistent >"$log" 2>&1 </dev/null
    if ! DISPLAY=":$(cat "$WINEPREFIX.display")" wineboot --init >>"$log" 2>&1 </dev/null; then
      cat "$log" >&2
      exit 1
    fi
    # Chinese captions in the tests' windows: the fonts Chinese Windows has,
    # replaced by the one Debian has (fonts-wqy-microhei). The display has no
    # window manager: Wine draws the windows' frames itself, instead of
    # waiting two seconds for one each time a window goes.
    settings=$WINEPREFIX.settings.reg
    cat >"$settings" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"SimSun"="WenQuanYi Micro Hei"
"Microsoft YaHei"="WenQuanYi Micro Hei"
"Microsoft YaHei UI"="WenQuanYi Micro Hei"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
    wine regedit /S "$settings" >>"$log" 2>&1 </dev/null
    # The desktop process the boot started stays while a program is on its
    # desktop: HOLDER (hold_desktop.exe) is, until `stop` ends it with the
    # server.
    DISPLAY=":$(cat "$WINEPREFIX.display")" wine "$holder" >>"$log" 2>&1 </dev/null &
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    stop_display
    ;;
  *)
    echo "usage: wine-prefix.sh start PREFIX LOCALES HOLDER | stop PREFIX" >&2
    exit 2
    ;;
esac
