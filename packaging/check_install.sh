#!/usr/bin/env bash
# Installs the built tree into a throw-away prefix that already holds other
# files, checks that the install's own list names exactly the files it wrote,
# and that the README's uninstall removes those and nothing else.
#   check_install.sh BUILD_DIR [CMAKE]
set -euo pipefail
build=$1
cmake=${2:-cmake}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
mkdir -p "$prefix/bin" "$prefix/share/applications" "$prefix/share/doc/other"
echo other > "$prefix/bin/other"
echo other > "$prefix/share/applications/other.desktop"
echo other > "$prefix/share/doc/other/README"
find "$prefix" -type f | sort > "$work/before"

"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }
manifest=$prefix/share/velqor/install_manifest.txt
[ -f "$manifest" ] || fail "the install wrote no list of its files"
find "$prefix" \( -type f -o -type l \) | sort > "$work/after"
comm -13 "$work/before" "$work/after" > "$work/written"
sort "$manifest" > "$work/listed"
diff "$work/written" "$work/listed" > "$work/diff" ||
  { cat "$work/diff" >&2; fail "the list differs from the files the install wrote (< written, > listed)"; }
grep -q '/bin/velqor-compress$' "$manifest" || fail "the list lacks the companion"

# The README's uninstall, for this prefix.
xargs -d '\n' rm -f -- < "$manifest"
rmdir "$prefix/share/velqor" "$prefix/share/doc/velqor"
find "$prefix" \( -type f -o -type l \) | sort > "$work/left"
diff "$work/before" "$work/left" > "$work/diff" ||
  { cat "$work/diff" >&2; fail "the uninstall left or removed other files (< before, > left)"; }
echo "installed $(wc -l < "$work/listed") files, all listed; the uninstall removed exactly those"
