#!/usr/bin/env bash
# Sides kept by rclone, against real rclone servers on 127.0.0.1 (sftp,
# webdav, http) serving a local folder: the lists equal those of the folder
# itself, odd names included; a remote that keeps no times, contents by a
# hash type both sides have, a server killed mid-listing, a missing path, a
# listing stopped by SIGTERM, and copy refused.
set -u
exe=$(realpath "$1")
serve=$2
command -v rclone >/dev/null || { echo "SKIP: rclone is not installed"; exit 77; }
tmp=$(mktemp -d)
cleanup() {
  for s in "$tmp"/srv-*; do [ -d "$s" ] && "$serve" stop "$s" >/dev/null 2>&1; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
export HOME=$tmp/home
mkdir -p "$HOME"
work=$tmp/work
run() { timeout 120 "$exe" --work "$work" "$@"; }
start() {  # KIND FOLDER: the rclone command for its server
  local conf
  conf=$("$serve" start "$1" "$tmp/srv-$1-$(basename "$2")" "$2") || {
    [ $? -eq 77 ] && { echo "SKIP: rclone serve $1 cannot start here"; exit 77; }
    fail "starting rclone serve $1"
  }
  echo "rclone --config $conf"
}

# Every control byte, a line break, quotes, a backslash, a leading dash, and
# the characters rclone shows control bytes as, in names at every depth.
f=$tmp/served
mkdir -p "$f/sub/deep" "$f/empty" "$f/$(printf 'dir\nnl')" "$f/.hid"
for i in $(seq 1 31); do printf '%s' "$i" >"$f/$(printf "c\\$(printf %03o "$i")x")"; done
for n in "back\\slash" "it's" 'dq"q' -dash ' lead' .hidden 'pic␁ture' 'quo‛te' '‛␀' 'a‛b' '‛␁' 'e‛' 'q‛‛‛t' \
  "sub/deep/it's" sub/deep/x "$(printf 'dir\nnl')/$(printf 'f\tt')" .hid/.x $'del\x7fete'; do
  printf '%s' "$n" >"$f/$n"
done
find "$f" -mindepth 1 -exec touch -h -d '2021-05-06 07:08:09.5' {} +
g=$tmp/other
cp -a "$f" "$g"
echo changed >"$g/sub/deep/x"
echo new >"$g/$(printf 'c\001x')-two"
rm "$g/dq\"q"

sftp=$(start sftp "$f")
expected_r=$(run compare -r --format csv "$f" "$g"); want=$?
[ $want -eq 1 ] || fail "the fixture differs (exit $want)"
expected_1=$(run compare --format csv "$f" "$g")
expected_r2=$(run compare -r --format csv "$g" "$f")
out=$(run compare -r --verbose --format csv --rclone "$sftp" rclone:dctest: "$g" 2>"$tmp/err"); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected_r" ] || fail "sftp, whole trees: exit $rc: $(cat "$tmp/err")
$(diff <(printf '%s\n' "$expected_r") <(printf '%s\n' "$out"))"
grep -q "rclone:dctest:: times kept to 1 s" "$tmp/err" || fail "the precision not said: $(cat "$tmp/err")"
out=$(run compare --format csv --rclone "$sftp" rclone:dctest: "$g"); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected_1" ] || fail "sftp, one level: exit $rc: $out"
out=$(run compare -r --format csv --rclone "$sftp" "$g" rclone:dctest:); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected_r2" ] || fail "sftp as side two: exit $rc: $out"
# Exclusions are applied to what comes back.
expected_x=$(run compare -r --format csv --exclude 'deep/' --exclude 'c*x' "$f" "$g")
out=$(run compare -r --format csv --exclude 'deep/' --exclude 'c*x' --rclone "$sftp" rclone:dctest: "$g")
[ "$out" = "$expected_x" ] || fail "sftp with exclusions: $out"

http=$(start http "$f")
out=$(run compare -r --format csv --rclone "$http" rclone:dctest: "$g"); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected_r" ] || fail "http, whole trees: exit $rc: $out"

# A remote that keeps no modification times: times are not compared with it.
late=$tmp/late
cp -a "$f" "$late"
find "$late" -mindepth 1 -exec touch -h -d '2024-01-01 00:00:00' {} +
run compare -r "$f" "$late" >/dev/null; [ $? -eq 1 ] || fail "the later copy differs"
webdav=$(start webdav "$f")
out=$(run compare -r --verbose --rclone "$webdav" rclone:dctest: "$late" 2>"$tmp/err"); rc=$?
[ $rc -eq 0 ] || fail "webdav keeps no times: exit $rc: $out $(cat "$tmp/err")"
grep -q "keeps no modification times" "$tmp/err" || fail "no times not said: $(cat "$tmp/err")"

# Contents: the sftp server's sha1 and SHA-1 here; a file of the same size
# and time whose bytes differ is told apart. (The server's hashing does not
# take names with U+201B: those are left out.)
printf 'X' >"$g/-dash"
touch -h -d '2021-05-06 07:08:09.5' "$g/-dash"
hashed=(-r --format csv --fields name,size,content --exclude '*‛*')
expected_c=$(run compare "${hashed[@]}" "$f" "$g")
printf '%s\n' "$expected_c" | grep -q '^one_only,-dash,' || fail "the content fixture: $expected_c"
out=$(run compare --verbose "${hashed[@]}" --rclone "$sftp" rclone:dctest: "$g" 2>"$tmp/err"); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected_c" ] || fail "sftp contents: exit $rc: $out $(cat "$tmp/err")"
grep -q "contents compared by sha1" "$tmp/err" || fail "the hash type not said: $(cat "$tmp/err")"
# No hash type in common: refused with the reason, before any table changes.
run snapshot -r --content "$g" -o "$tmp/g.db" || fail "snapshot --content"
out=$(run compare -r --fields name,content --rclone "$sftp" rclone:dctest: "$tmp/g.db" 2>&1); rc=$?
[ $rc -eq 2 ] && printf '%s' "$out" | grep -q "its hashes are sha1, md5, and .*'s are xxh128" ||
  fail "rclone against xxh128: exit $rc: $out"
out=$(run compare -r --fields name,content --rclone "$webdav" rclone:dctest: "$g" 2>&1); rc=$?
[ $rc -eq 2 ] && printf '%s' "$out" | grep -q "keeps no hash there that dircomp computes" ||
  fail "webdav contents: exit $rc: $out"

# Faults: a missing path, and a server killed mid-listing, each fail the
# side with rclone's reason and leave every table as the last run wrote it.
run compare "$f" "$g" >/dev/null
sums() { (cd "$work" && cat files1.db files2.db file0.db | md5sum); }
before=$(sums)
out=$(run compare --rclone "$sftp" rclone:dctest:missing "$g" 2>&1); rc=$?
[ $rc -eq 2 ] && printf '%s' "$out" | grep -q "Cannot list rclone:dctest:missing" ||
  fail "a missing path: exit $rc: $out"
big=$tmp/big
for d in $(seq 1 30); do mkdir -p "$big/d$d" && (cd "$big/d$d" && touch $(seq -f 'f%g' 1 300)); done
bigsrv=$(start sftp "$big")
quick="$bigsrv --low-level-retries 1 --retries 1 --contimeout 1s --timeout 2s"
run compare -r --rclone "$quick" rclone:dctest: "$g" >/dev/null 2>"$tmp/err" &
pid=$!
sleep 0.4
"$serve" stop "$tmp/srv-sftp-big"
wait $pid; rc=$?
[ $rc -eq 2 ] && grep -q "Cannot list rclone:dctest:" "$tmp/err" ||
  fail "a server killed mid-listing: exit $rc: $(cat "$tmp/err")"
[ "$(sums)" = "$before" ] || fail "a failed listing changed the tables"

# SIGTERM ends the run and rclone with it.
cat >"$tmp/stalling-rclone" <<SCRIPT
#!/bin/sh
case "\$*" in
  *features*) echo '{"Precision":1,"Hashes":[]}' ;;
  *) echo '['; echo \$\$ >"$tmp/stalled.pid"; exec sleep 300 ;;
esac
SCRIPT
chmod +x "$tmp/stalling-rclone"
timeout 60 "$exe" --work "$work" compare --rclone "$tmp/stalling-rclone" rclone:x: "$g" \
  >/dev/null 2>"$tmp/err" &
pid=$!
for _ in $(seq 1 100); do [ -s "$tmp/stalled.pid" ] && break; sleep 0.1; done
[ -s "$tmp/stalled.pid" ] || fail "the stalling rclone did not start: $(cat "$tmp/err")"
kill -TERM $pid
wait $pid; rc=$?
[ $rc -eq 143 ] || fail "SIGTERM: exit $rc: $(cat "$tmp/err")"
sleep 0.5
# Ended, it may wait as a zombie for whoever adopted it to reap it.
case $(ps -o stat= -p "$(cat "$tmp/stalled.pid")") in "" | Z*) ;; *) fail "rclone outlived the run" ;; esac
[ "$(sums)" = "$before" ] || fail "a stopped listing changed the tables"

# Bytes that are not UTF-8 cannot travel through rclone: such a name is never
# taken for the folder's own.
odd=$tmp/odd
mkdir -p "$odd"
printf b >"$odd/$(printf 'bad\xffbyte')"
oddsrv=$(start sftp "$odd")
out=$(run compare --format csv --rclone "$oddsrv" rclone:dctest: "$odd" 2>&1); rc=$?
[ $rc -eq 1 ] || fail "a name that is not UTF-8 passed as the same: exit $rc: $out"

# copy to or from an rclone side is refused with the reason.
out=$(run copy --dry-run --rclone "$sftp" rclone:dctest: "$g" 2>&1); rc=$?
[ $rc -eq 2 ] && printf '%s' "$out" | grep -q "rclone" || fail "copy from rclone: exit $rc: $out"
echo "rclone sides: all passed"
