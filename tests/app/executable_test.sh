#!/usr/bin/env bash
# The executable's help, version, and working directory set-up.
set -u
exe=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$exe" --help | grep -q "Usage: dircomp" || fail "--help"
"$exe" --version | grep -q "^dircomp [0-9]" || fail "--version"
"$exe" --frobnicate 2>/dev/null; [ $? -eq 2 ] || fail "an unknown option exits 2"

# The working directory is created on first use, with DIRCOMP.DB.
"$exe" --work "$tmp/w" qbe 2>/dev/null
[ -f "$tmp/w/DIRCOMP.DB" ] || fail "DIRCOMP.DB created"

# A working directory that cannot be made: one line naming it, exit 2.
touch "$tmp/file"
out=$("$exe" --work "$tmp/file/w" compare a b 2>&1 >/dev/null); rc=$?
[ $rc -eq 2 ] || fail "exit 2 for an unusable working directory, got $rc"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "one line: $out"
printf '%s' "$out" | grep -q "$tmp/file/w" || fail "the line names the directory: $out"
# No command and no display: one line naming the compare command, exit 2.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$exe" --work "$tmp/w" 2>&1 >/dev/null); rc=$?
[ $rc -eq 2 ] || fail "exit 2 without a display, got $rc"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "one line without a display: $out"
printf '%s' "$out" | grep -q "compare" || fail "the line names the compare command: $out"
# The command line loads no graphics library; the window part is a module
# loaded for the commands that draw.
if ldd "$exe" | grep -Eq 'libQt6(Gui|Widgets)'; then fail "the executable links Qt Gui or Widgets"; fi
QT_QPA_PLATFORM=offscreen "$exe" --work "$tmp/w" screenshots "$tmp/shots" >/dev/null 2>&1 ||
    fail "screenshots through the window module"
ls "$tmp/shots"/*.png >/dev/null 2>&1 || fail "screenshots wrote no picture"
# Without the module: one line naming it, exit 2.
mkdir "$tmp/bin" && cp "$exe" "$tmp/bin/dircomp"
out=$(QT_QPA_PLATFORM=offscreen "$tmp/bin/dircomp" --work "$tmp/w" 2>&1 >/dev/null); rc=$?
[ $rc -eq 2 ] || fail "exit 2 without the window module, got $rc"
printf '%s' "$out" | grep -q "dircomp-gui.so" || fail "the line names the module: $out"
echo "executable: all passed"
