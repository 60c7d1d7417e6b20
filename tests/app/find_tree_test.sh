#!/usr/bin/env bash
# Whole trees and exclusions on a machine without dircomp, against a real
# sshd on 127.0.0.1: find's listing gives the lists, the trouble and the exit
# status that dircomp there gives, entry for entry, on a tree with every odd
# name, links, a FIFO, sub-directories that cannot be read, and exclusions
# that find leaves out there and ones applied here.
set -u
exe=$(realpath "$1")
sshd_script=$2
tmp=$(mktemp -d)
cleanup() {
  "$sshd_script" stop "$tmp/sshd" >/dev/null 2>&1
  chmod -R u+rwx "$tmp" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

config=$("$sshd_script" start "$tmp/sshd") || {
  rc=$?
  [ $rc -eq 77 ] && { echo "SKIP: sshd cannot start here"; exit 77; }
  fail "starting sshd ($rc)"
}
export HOME=$tmp/sshd/home
work=$tmp/work
run() { timeout 120 "$exe" --work "$work" "$@"; }

# A directory that cannot be read is one only to a user without privileges:
# as root, the commands there run as nobody, through the same sshd. The tree
# and a copy of the program lie where that user can reach them.
chmod 0711 "$tmp"
pub=$tmp/pub
mkdir -m 0755 "$pub"
cp "$exe" "$pub/dircomp" && chmod 0755 "$pub/dircomp"
# Where a name run as a command there would leave its canary.
mkdir -m 0777 "$pub/cwd"
export TEST_SSH="ssh -F $config" TEST_AS= TEST_CWD=$pub/cwd
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null && id nobody >/dev/null 2>&1 ||
    { echo "SKIP: needs setpriv and the user nobody"; exit 77; }
  TEST_AS="setpriv --reuid=$(id -u nobody) --regid=$(id -g nobody) --clear-groups"
fi
cat >"$pub/ssh-as" <<'SCRIPT'
#!/bin/bash
[ "$1" = -- ] && shift
dest=$1; shift
q=${1//\'/\'\\\'\'}
exec $TEST_SSH -- "$dest" "cd '$TEST_CWD' && $TEST_AS sh -c '$q'"
SCRIPT
chmod 0755 "$pub/ssh-as"

# Every control byte, a line break, quotes, a backslash, bytes that are not
# UTF-8 and a leading dash, as names of files and of directories, at depth.
t=$pub/tree
mkdir -p "$t/sub/deep" "$t/sub/cache" "$t/build" "$t/$(printf 'dir\nnl')/in" "$t/.hid/den"
for i in $(seq 1 31); do printf '%s' "$i" >"$t/$(printf "c\\$(printf %03o "$i")x")"; done
for n in "back\\slash" "it's" 'dq"q' $'bad\xffbyte' -dash ' lead' '.hidden' 'x.tmp' 'a.o' \
  'c.o' "sub/deep/it's" "sub/deep/x" $'sub/bad\xfe' "$(printf 'dir\nnl')/in/$(printf 'f\tt')" \
  ".hid/den/.x" "sub/cache/kept" "build/out" "sub/y.tmp" '$(touch canary)x'; do
  printf '%s' "$n" >"$t/$n"
done
ln -s "it's" "$t/link"
ln -s sub "$t/to-sub"
ln -s nowhere "$t/dangling"
mkfifo "$t/fifo"
mkdir "$t/empty"
# Unreadable: one compared, one below an exclusion find leaves out there,
# one below an exclusion applied here.
for d in locked build/locked sub/cache/locked; do
  mkdir -p "$t/$d/inner"
  echo in >"$t/$d/inner/f"
done
touch -h -d '2021-05-06 07:08:09' "$t"/* "$t"/sub/*
o=$tmp/other
cp -a "$t" "$o"
echo changed >"$o/sub/deep/x"
echo new >"$o/$(printf 'c\001x')-two"
echo new >"$o/locked/inner/new"
rm "$o/dq\"q"
chmod 000 "$t/locked" "$t/build/locked" "$t/sub/cache/locked"

excl=(--exclude '*.tmp' --exclude 'build/' --exclude '/sub/cache' --exclude '[ab].o'
  --exclude '**/deep/x' --exclude '$(touch canary)*')
routes() {
  local what=$1; shift
  run compare "$@" --ssh "$pub/ssh-as" --remote-dircomp "$pub/dircomp" \
    "dircomp-test:$t" "$o" >"$tmp/out-dc" 2>"$tmp/err-dc"; rc_dc=$?
  run compare --verbose "$@" --ssh "$pub/ssh-as" --remote-dircomp /nonexistent \
    "dircomp-test:$t" "$o" >"$tmp/out-find" 2>"$tmp/err-find"; rc_find=$?
  cmp -s "$tmp/out-dc" "$tmp/out-find" || fail "$what: the outputs differ:
$(diff "$tmp/out-dc" "$tmp/out-find" | head -20)"
  # The lists as text, a NUL-separated list's names a line each.
  dc=$(tr '\0' '\n' <"$tmp/out-dc") fd=$(tr '\0' '\n' <"$tmp/out-find")
  grep -q "listed by find on the other machine" "$tmp/err-find" ||
    fail "$what: not listed by find: $(cat "$tmp/err-find")"
  [ $rc_dc -eq $rc_find ] || fail "$what: dircomp exits $rc_dc, find $rc_find: $(cat "$tmp/err-find")"
  [ "$dc" = "$fd" ] || fail "$what: the lists differ:
$(diff <(printf '%s\n' "$dc") <(printf '%s\n' "$fd"))"
  [ "$(grep -c "cannot read" "$tmp/err-dc")" = "$(grep -c "cannot read" "$tmp/err-find")" ] ||
    fail "$what: the trouble told differs: $(cat "$tmp/err-dc") // $(cat "$tmp/err-find")"
}

routes "whole trees" -r --format csv
[ $rc_dc -eq 2 ] || fail "the locked sub-tree is no trouble (exit $rc_dc): $dc"
printf '%s\n' "$dc" | grep -q '^trouble,locked,,,,,one,Permission denied' || fail "locked not named: $dc"
[ "$(printf '%s\n' "$dc" | grep -c "^both,\"\?c")" -ge 31 ] || fail "the odd names: $dc"
printf '%s\n' "$dc" | grep -q '^two_only,sub/deep/x,' || fail "a changed file: $dc"

routes "exclusions" -r --format csv "${excl[@]}"
printf '%s\n' "$dc" | grep -e 'tmp' -e 'build' -e 'sub/cache' -e '^[a-z_]*,a\.o' -e 'deep/x' &&
  fail "an excluded entry was compared: $dc"
printf '%s\n' "$dc" | grep -q '^both,c.o,' || fail "c.o is not excluded: $dc"
[ "$(printf '%s\n' "$dc" | grep -c '^trouble,')" -eq 1 ] || fail "trouble below exclusions: $dc"
[ ! -e "$pub/cwd/canary" ] || fail "a glob ran a command on the other machine"

routes "one file system, json" -r -x --format json "${excl[@]}"
routes "contents" -r --format csv --no-cache --fields name,size,content "${excl[@]}"
printf '%s\n' "$dc" | grep -q '^one_only,sub/deep/x,' && fail "contents: excluded entry compared: $dc"
routes "one level with exclusions" --format csv "${excl[@]}"
printf '%s\n' "$dc" | grep -q 'x.tmp' && fail "one level: x.tmp is not excluded: $dc"
routes "names0" -r --format names0 --lists both,one,two "${excl[@]}"
echo "find trees: all passed"
