#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it the way a user
# and Debian's tools would see it: its contents and dependencies, installed
# into a throw-away root with dpkg, the installed programs, manual pages,
# completion, menu entry, icons and metadata, and lintian.
#   check_package.sh BUILD_DIR VERSION [CPACK]
set -euo pipefail
build=$1
version=$2
cpack=${3:-cpack}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/out/velqor_"$version"_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one velqor_${version}_*.deb, got: ${debs[*]}"
deb=${debs[0]}

# ---- contents: both programs and everything a desktop looks for
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
expected=(
  /usr/bin/velqor
  /usr/bin/velqor-compress
  /usr/share/applications/org.velqor.velqor.desktop
  /usr/share/metainfo/org.velqor.velqor.metainfo.xml
  /usr/share/man/man1/velqor.1.gz
  /usr/share/man/man1/velqor-compress.1.gz
  /usr/share/bash-completion/completions/velqor-compress
  /usr/share/doc/velqor/copyright
  /usr/share/doc/velqor/changelog.gz
)
for size in 16 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/velqor.png")
done
for path in "${expected[@]}"; do
  grep -qxF "$path" "$work/contents" || fail "$path is not in the package"
done
if grep -E '^/usr/local|^/home|^/tmp|/build/' "$work/contents"; then fail "files outside /usr"; fi
# The list an install into the live system keeps of its files has no place
# in a package, which dpkg lists itself.
if grep -F install_manifest "$work/contents"; then fail "an install list in the package"; fi

# ---- dependencies computed from the programs' libraries
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6core6 libqt6widgets6 libstdc++6; do
  [[ $depends == *"$lib "* || $depends == *"$lib," || $depends == *"$lib" ]] ||
    fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"

# ---- installed with dpkg into a throw-away root
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root --force-depends --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
dpkg --root="$root" --force-not-root -s velqor | grep -qx 'Status: install ok installed' ||
  fail "dpkg does not see the package installed"

# Both programs run from there and name the package's version (the About
# box names the window's: the window's tests check that one). The window
# answers --version without a display.
companion=$root/usr/bin/velqor-compress
[ "$("$companion" --version)" = "velqor-compress $version" ] || fail "--version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/velqor" --version)" = "velqor $version" ] ||
  fail "the window names another version"
out=$(printf '<p>\r\n   <strong>x</strong></p>' | "$companion" -q - | od -An -c | tr -s ' ')
[ "$out" = "$(printf '<p>\t<b>x</b></p>' | od -An -c | tr -s ' ')" ] || fail "the installed companion: $out"

# The installed window starts and stays up until it is closed (here: stopped).
status=0
QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$work/config timeout 2 "$root/usr/bin/velqor" >/dev/null 2>&1 ||
  status=$?
[ "$status" -eq 124 ] || fail "the installed window ended by itself with status $status"
[ ! -e "$work/config" ] || fail "the window wrote under the configuration folder"

# ---- manual pages: render without warnings, and the companion's follows its --help
for page in velqor velqor-compress; do
  file=$root/usr/share/man/man1/$page.1.gz
  if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "man $page: $warnings"
  fi
done
# The installed page as man shows it, so the options are looked for as a
# reader sees them, whatever the roff escapes.
LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$root/usr/share/man/man1/velqor-compress.1.gz" >"$work/man" 2>/dev/null ||
  fail "man velqor-compress"
# The options: the names that begin the help's option lines ("  -o,--output FILE").
options=$("$companion" --help | grep -E '^ +-' | awk '{print $1}' | tr ',' '\n' |
  grep -E '^--?[A-Za-z0-9][-A-Za-z0-9]*$' | sort -u)
while read -r option; do
  grep -qF -- "$option" "$work/man" ||
    fail "the manual page lacks $option"
done <<<"$options"

# ---- completion: every option of --help, folders after --out-dir
completion=$root/usr/share/bash-completion/completions/velqor-compress
complete_words() {  # completes the last word of "$@" in the folder $work/site
  (cd "$work/site" && bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$0"
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _velqor_compress velqor-compress "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort -u' "$completion" "$@")
}
mkdir -p "$work/site/sub"
touch "$work/site/page.htm"
[ "$(complete_words velqor-compress -)" = "$options" ] ||
  fail "completion offers $(complete_words velqor-compress - | tr '\n' ' ') instead of $(tr '\n' ' ' <<<"$options")"
[ "$(complete_words velqor-compress --out-dir '')" = "sub" ] || fail "--out-dir completes more than folders"
[ "$(complete_words velqor-compress '')" = "$(printf 'page.htm\nsub')" ] || fail "pages are not completed"

# ---- menu entry, icons, metadata
desktop=$root/usr/share/applications/org.velqor.velqor.desktop
grep -qx 'Exec=velqor %f' "$desktop" && grep -qx 'StartupWMClass=velqor' "$desktop" && grep -qx 'Icon=velqor' "$desktop" || fail "menu entry"
for size in 16 32 48 64 128 256; do
  file "$root/usr/share/icons/hicolor/${size}x${size}/apps/velqor.png" | grep -q "PNG image data, $size x $size" ||
    fail "icon ${size}x${size}"
done
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/org.velqor.velqor.metainfo.xml" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log" >&2; fail "appstreamcli validate"; }
grep -qF "<release version=\"$version\"" "$root/usr/share/metainfo/org.velqor.velqor.metainfo.xml" ||
  fail "the metadata names another version"

# ---- Debian's own checker: no errors, no warnings
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
  { grep -v 'running with root privileges' "$work/lintian.log" >&2; fail "lintian"; }
echo "package $(basename "$deb") checked: $(wc -l <"$work/contents") entries, Depends: $depends"
echo "completion offers: $(tr '\n' ' ' <<<"$options")"
