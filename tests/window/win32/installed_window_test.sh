#!/usr/bin/env bash
# The Windows window as a user meets it, under Wine on the test run's X
# display: installed silently by the installer, started from Program Files,
# driven with the keyboard and the mouse (xdotool) through the real Open and
# Save dialogs: a page opened, compressed, Yes, saved, and the saved bytes
# equal to what the Linux companion makes of the same page; Exit ends it.
# Its client area is 298 x 338 at 96 dpi, its run adds nothing to the
# registry or the disk but the page it was told to save, and a silent
# uninstall leaves nothing of the installation behind.
#
#   installed_window_test.sh WINE INSTALLER PROBE COMPANION WITH_COMPANION
#
# WINE runs Windows programs, INSTALLER is velqor-setup-<version>.exe, PROBE
# is window_probe.exe, COMPANION the Linux velqor-compress, WITH_COMPANION 1
# when the installer holds the Windows companion too. WINEPREFIX and DISPLAY
# come from the environment (wine-display.sh), and the locale is Chinese.
set -euo pipefail
wine=$1 installer=$2 probe_exe=$3 companion=$4 with_companion=$5

title="Velqor网页压缩工具"
installed="$WINEPREFIX/drive_c/Program Files/Velqor"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$title.lnk"
work="$WINEPREFIX/drive_c/users/Public/velqor-window-test"
windows_work='C:\users\Public\velqor-window-test'
scratch=$(mktemp -d)
window_pid=
cleanup() {
  if [ -n "$window_pid" ] && kill -0 "$window_pid" 2>/dev/null; then kill "$window_pid"; fi
  rm -rf "$scratch" "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }
# The probe's answer, without the CR that Windows' console puts before LF.
probe() { "$wine" "$probe_exe" "$@" | tr -d '\r'; }

# The registry and the files of the prefix, one a line. Left out is Wine's
# own state, which its services (started on demand, each in the locale the
# prefix was made in) and its drivers rewrite as processes come and go, and
# which no program of ours writes: the system's hardware, devices, services,
# code pages and time zone (HKLM\System, HKLM\Hardware), the network cards
# a service lists on its first use, Wine's own settings (HKCU\Software\Wine),
# the locale the last process started in and what Wine derives from it (Control
# Panel\International, the keyboard layouts, the font substitutes and links) and
# the console defaults its console host writes the first time a console
# program runs in the prefix (HKCU\Console, which Windows ships; the
# uninstaller's last step runs one).
# Everything a program keeps of its own (HKCU\Software, HKLM\Software: the
# file dialogs' history, recent documents, settings) is compared.
registry() {
  probe registry |
    grep -v -E '^(HKLM\\System|HKLM\\Hardware|HKCU\\Software\\Wine|HKCU\\Control Panel\\International|HKCU\\Console)(\\|$)' |
    grep -v -E '^HKCU\\Keyboard Layout(\\|$)' |
    grep -v -E '^HKLM\\Software\\(Wow6432Node\\)?Microsoft\\Windows NT\\CurrentVersion\\(NetworkCards|FontSubstitutes|FontLink)(\\|$)' \
      >"$1"
}
files() {
  (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -print) |
    grep -v -F "./users/Public/velqor-window-test" | sort >"$1"
}
same() {  # what, before, after
  if ! diff -u "$2" "$3" >"$scratch/diff"; then
    grep -E "^[-+][^-+]" "$scratch/diff" | cut -c1-200 | head -n 60 >&2
    fail "$1"
  fi
}
wait_window() {  # title [gone]
  probe wait "$@" || fail "the window \"$1\" did not ${2:-come up}"
}
# Keys go to the window that has the X keyboard focus.
focus() {
  local id
  id=$(xdotool search --name "$1" | head -n 1)
  [ -n "$id" ] || fail "no X window for \"$1\""
  xdotool windowfocus --sync "$id"
}

# A page as editors write them: CR LF lines, runs of spaces, tags in capitals,
# and Chinese in GBK (two bytes a character in code page 936).
mkdir -p "$work"
printf '<html>\r\n<head>\r\n<title>\xcd\xf8\xd2\xb3</title>\r\n</head>\r\n<body>\r\n' >"$work/page.htm"
printf '<p>   <STRONG>\xd1\xb9\xcb\xf5</STRONG>      x</p>\r\n<blockquote>q</blockquote>\r\n' >>"$work/page.htm"
printf '</body>\r\n</html>\r\n' >>"$work/page.htm"
characters=$(($(stat -c %s "$work/page.htm") - 4))
"$companion" "$work/page.htm" -o "$scratch/expected.htm" >/dev/null 2>&1 ||
  fail "the Linux companion ($companion) could not compress the page"

step "silent install"
registry "$scratch/registry-0"
files "$scratch/files-0"
"$wine" "$installer" /S || fail "the installer failed"
for file in "$installed/velqor.exe" "$installed/uninstall.exe" "$shortcut"; do
  [ -f "$file" ] || fail "not installed: $file"
done
if [ "$with_companion" = 1 ]; then
  [ -f "$installed/velqor-compress.exe" ] || fail "the companion is not installed"
fi
registry "$scratch/registry-1"
files "$scratch/files-1"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velqor'
grep -q -F "$uninstall_key\\\\QuietUninstallString=" "$scratch/registry-1" ||
  fail "no uninstall entry for Apps and Features"
for extension in .htm .html; do
  grep -q -F "HKLM\\Software\\Classes\\$extension\\OpenWithProgids\\\\Velqor.Page=" "$scratch/registry-1" ||
    fail "$extension does not offer the window under Open with"
  # Offered, not made the default: the extension's own default is as it was.
  [ "$(grep -F "HKLM\\Software\\Classes\\$extension\\\\=" "$scratch/registry-0" || true)" = \
    "$(grep -F "HKLM\\Software\\Classes\\$extension\\\\=" "$scratch/registry-1" || true)" ] ||
    fail "the installer changed what opens $extension pages"
done
# No PATH editing: the system's and the user's environment are as they were.
for n in 0 1; do
  grep -E '^(HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment|HKCU\\Environment)' \
    "$scratch/registry-$n" >"$scratch/environment-$n" || true
done
same "the installer changed the environment (PATH)" "$scratch/environment-0" "$scratch/environment-1"

step "the installed window: open, compress, Yes, save, Exit"
"$wine" 'C:\Program Files\Velqor\velqor.exe' &
window_pid=$!
wait_window "$title"
read -r width height dpi < <(probe client "$title")
[ "$width x $height at $dpi" = "298 x 338 at 96" ] ||
  fail "client area $width x $height at $dpi dpi, not 298 x 338 at 96"

focus "$title"
xdotool key Return  # the focus starts on OpenFile
wait_window "打开"
focus "打开"
xdotool type --delay 10 "$windows_work\\page.htm"
xdotool key Return
wait_window "打开" gone
shown=$(probe text "$title" Text1)
[ "$shown" = "$windows_work\\page.htm" ] || fail "Text1 shows \"$shown\", not the page"
[ "$(probe text "$title" HTMLsize)" = "文件大小：$characters 字节" ] ||
  fail "HTMLsize reads \"$(probe text "$title" HTMLsize)\", not $characters characters of code page 936"

focus "$title"
xdotool key Tab Return  # Compress
wait_window "压缩信息"
focus "压缩信息"
xdotool key Return  # Yes, the default button
wait_window "另存为"
focus "另存为"
xdotool type --delay 10 "$windows_work\\out.htm"
xdotool key Return
wait_window "另存为" gone
wait_window "OK"
focus "OK"
xdotool key Return
wait_window "OK" gone
shown=$(probe text "$title" Text2)
[ "$shown" = "$windows_work\\out.htm" ] || fail "Text2 shows \"$shown\", not the saved page"
cmp "$work/out.htm" "$scratch/expected.htm" ||
  fail "the saved page differs from the Linux companion's output"

read -r x y < <(probe place "$title" Command3)
xdotool mousemove "$x" "$y" click 1
for _ in $(seq 100); do
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$window_pid" 2>/dev/null; then fail "Exit did not end the window"; fi
status=0
wait "$window_pid" || status=$?
window_pid=
[ "$status" = 0 ] || fail "the window ended with status $status"

registry "$scratch/registry-2"
files "$scratch/files-2"
same "the window's run changed the registry" "$scratch/registry-1" "$scratch/registry-2"
same "the window's run wrote files besides the saved page" "$scratch/files-1" "$scratch/files-2"

step "silent uninstall"
probe uninstall Velqor || fail "the uninstaller failed"
# The uninstaller's last step removes it once it has ended.
for _ in $(seq 150); do
  [ -e "$installed" ] || break
  sleep 0.1
done
registry "$scratch/registry-3"
files "$scratch/files-3"
same "the uninstall left registry entries behind" "$scratch/registry-0" "$scratch/registry-3"
same "the uninstall left files behind" "$scratch/files-0" "$scratch/files-3"
echo "PASS"
