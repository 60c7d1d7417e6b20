#!/usr/bin/env bash
# The desktop start as a user meets it, on a real X display with a window
# manager: directories given on the command line are read as `dircomp compare`
# reads them (HOST:PATH stays another machine's directory), and the box that
# reports one that is not found opens centred over the window, where the
# window manager put it.
set -u
exe=$(realpath "$1")
for tool in Xvfb openbox xdotool python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
tmp=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A display of its own: Xvfb picks a free number and writes it to the pipe.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1600x1000x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 -u "$fd" number || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
export DISPLAY=:$number
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
openbox >"$tmp/openbox.log" 2>&1 &
pids+=($!)
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/run
# The session bus's library keeps an allocation to the end, which the leak
# check of a sanitizer build would count against the program.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
mkdir -p "$HOME" "$tmp/one" "$tmp/work" && install -d -m 0700 "$tmp/run"

# The id of the window titled `title` (a pattern), once it shows; empty after
# 120 s (a sanitizer build on a loaded machine can take long to show one).
window() {
  local i id
  for i in $(seq 1200); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
}
# The centre of a window's frame on the screen, as "X Y".
centre() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
}
# Keys typed into window `$1`, as a user does once it is in front.
keys() {
  local w=$1
  shift
  xdotool windowactivate --sync "$w" key --delay 50 "$@"
}
# The box is centred over the main window (within its title bar's height).
box_centred() {
  local what=$1 main box mx my bx by
  main=$(window '^dircomp') && [ -n "$main" ] || fail "$what: no main window: $(cat "$tmp/app.log")"
  box=$(window '^Error$') && [ -n "$box" ] || fail "$what: no Error box: $(cat "$tmp/app.log")"
  read -r mx my < <(centre "$main")
  read -r bx by < <(centre "$box")
  local dx=$((bx - mx)) dy=$((by - my))
  [ "${dx#-}" -le 40 ] && [ "${dy#-}" -le 40 ] ||
    fail "$what: the box's centre is at $bx,$by, the window's at $mx,$my"
  echo "$box"
}
start() {
  (cd "$tmp/work" && exec timeout 120 "$exe" --work "$tmp/work" "$@") >>"$tmp/app.log" 2>&1 &
  app=$!
  pids+=($app)
}

# A directory that is not there: the box over the window.
start "$tmp/one" "$tmp/gone"
box=$(box_centred "a missing directory") || exit 1
keys "$box" Return
kill "$app"
wait "$app" 2>/dev/null

# Another machine's directory that cannot be reached (ssh is a program that
# fails at once): still HOST:PATH, reported over the window; the pair that Exit
# posts holds it as given.
start --ssh false "nas.invalid:/srv/photos" "$tmp/one"
box=$(box_centred "another machine") || exit 1
keys "$box" Return
keys "$(window '^dircomp')" ctrl+q
ask=$(window '^System Exit Verification$')
[ -n "$ask" ] || fail "no question on Ctrl+Q: $(cat "$tmp/app.log")"
keys "$ask" alt+y
wait "$app" || fail "the program ended with $?: $(cat "$tmp/app.log")"
pair=$(python3 -c '
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
t = c.execute("select name from sqlite_master where type = \"table\"").fetchone()[0]
print("|".join(c.execute("select Directory_one, Directory_two from \"%s\"" % t).fetchone()))
' "$tmp/work/DIRCOMP.DB") || fail "DIRCOMP.DB cannot be read"
[ "$pair" = "nas.invalid:/srv/photos|$tmp/one" ] || fail "the pair posted is $pair"
echo "PASS"
