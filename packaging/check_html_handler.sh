#!/usr/bin/env bash
# The menu entry must never become what opens HTML pages: the preview buttons
# hand a page to the desktop's default viewer, and a viewer that is velqor
# itself would open another of our windows instead of a browser.
#
# Installs our entry and a browser's into a throw-away XDG data folder, sets
# no default anywhere, and asks what the preview asks: QDesktopServices hands
# a file to xdg-open (outside a sandbox), which asks xdg-mime for the default
# application of the page's type. Both must pick the browser, whatever its
# entry's name sorts against ours.
#   check_html_handler.sh DESKTOP_ENTRY
set -euo pipefail
entry=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v xdg-open >/dev/null && command -v xdg-mime >/dev/null || fail "xdg-utils is not installed"
desktop-file-validate "$entry" || fail "the entry does not validate"

# Programs that only note how they were called: our window, the browser, and
# xdg-open's last resort ($BROWSER), so no real program starts.
mkdir -p "$work/bin"
for program in velqor browser fallback; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/launched"\n' "$program" "$work" >"$work/bin/$program"
  chmod +x "$work/bin/$program"
done
# The shared MIME database, without the machine's own menu entries.
mkdir -p "$work/system"
ln -s /usr/share/mime "$work/system/mime"
printf '<!DOCTYPE html>\n<html><head><title>t</title></head><body><p>x</p></body></html>\n' >"$work/page.html"

run() {
  env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work/home" DISPLAY=:0 BROWSER=fallback \
    XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_DIRS="$work/data:$work/system" XDG_CONFIG_DIRS="$work/xdg" "$@"
}

# Browsers whose entries sort before and after ours.
for browser in chromium firefox-esr org.gnome.Epiphany vivaldi-stable zen-browser; do
  rm -rf "$work/data" "$work/home" "$work/xdg" "$work/launched"
  mkdir -p "$work/data/applications" "$work/home" "$work/xdg"
  cp "$entry" "$work/data/applications/"
  printf '[Desktop Entry]\nType=Application\nName=Browser\nExec=browser %%u\nMimeType=text/html;application/xhtml+xml;x-scheme-handler/http;x-scheme-handler/https;\n' \
    >"$work/data/applications/$browser.desktop"
  # The index that installing a package builds.
  update-desktop-database "$work/data/applications"
  default=$(run xdg-mime query default text/html)
  [ "$default" = "$browser.desktop" ] || fail "with $browser installed, the default for HTML is '$default'"
  run xdg-open "$work/page.html" >/dev/null 2>&1 || fail "xdg-open failed with $browser installed"
  launched=$(cat "$work/launched" 2>/dev/null || true)
  [ "$launched" = "browser $work/page.html" ] || [ "$launched" = "browser file://$work/page.html" ] ||
    fail "with $browser installed, the preview launched '$launched'"
done
echo "the preview opens pages in the browser; our entry is never their default"
