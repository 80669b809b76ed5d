#!/usr/bin/env bash
# Takes docs/screenshot.png: a real session of the window built in this tree,
# a page opened and compressed, the save question showing. Runs the window
# under Xvfb with openbox, drives it with xdotool, grabs the screen with xwd.
# Needs (not part of scripts/deps, as the picture is committed): xvfb openbox
# xdotool x11-apps x11-xserver-utils netpbm.
#
#   docs/screenshot.sh [velqor] [output.png]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
velqor=$(realpath "${1:-$here/../build/src/app/velqor}")
png=${2:-$here/screenshot.png}
work=$(mktemp -d "${TMPDIR:-/tmp}/velqor-shot.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A small page with something for every pass.
mkdir "$work/site"
page=$work/site/index.html
printf '<html>\r\n<head>\r\n<title>示例网页</title>\r\n</head>\r\n<body>\r\n<h1>Velqor网页压缩工具</h1>\r\n' > "$page"
for i in $(seq 40); do
  printf '      <p>网页   <strong>压缩</strong>   示例 %d</p>\r\n      <blockquote>   引用文字   </blockquote>\r\n' "$i" >> "$page"
done
printf '</body>\r\n</html>\r\n' >> "$page"

export DISPLAY=:77
Xvfb "$DISPLAY" -screen 0 900x560x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
openbox > "$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1
xsetroot -solid '#dfe5ec'

LC_ALL=C.UTF-8 XDG_CONFIG_HOME=$work/config "$velqor" > "$work/velqor.log" 2>&1 &
pids+=($!)
win=""
for _ in $(seq 50); do
  win=$(xdotool search --name 'Velqor网页压缩工具' 2> /dev/null | head -1) && [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { cat "$work/velqor.log" >&2; exit 1; }
sleep 1
xdotool windowactivate --sync "$win" || true
xdotool key --window "$win" space # 打开 (Open) has the focus: its file dialog
sleep 2
xdotool type --delay 20 "$page"
xdotool key Return
sleep 2
xdotool mousemove --window "$win" 148 284 click 1 # 压缩 (Compress)
sleep 2
# The window and the question, centred on the screen.
xwd -root -silent | xwdtopnm 2> /dev/null | pnmcut -left 268 -top 76 -width 362 -height 390 |
  pnmtopng -compression 9 > "$png"
echo "wrote $png"
