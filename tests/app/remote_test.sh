#!/usr/bin/env bash
# Remote sides and snapshots against a real sshd on 127.0.0.1: dircomp on
# the other machine and find in its stead, names the remote shell must not
# run, snapshots of either form, and the faults (a missing path, refused
# authentication, a closed port, a killed connection, a damaged snapshot).
set -u
exe=$(realpath "$1")
sshd_script=$2
tmp=$(mktemp -d)
cleanup() { "$sshd_script" stop "$tmp/sshd" >/dev/null 2>&1; rm -rf "$tmp"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

config=$("$sshd_script" start "$tmp/sshd") || {
  rc=$?
  [ $rc -eq 77 ] && { echo "SKIP: sshd cannot start here"; exit 77; }
  fail "starting sshd ($rc)"
}
ssh_cmd="ssh -F $config"
# This side's zone differs from the other machine's (America/New_York).
export TZ=Asia/Tokyo
export HOME=$tmp/sshd/home
work=$tmp/work
run() { timeout 60 "$exe" --work "$work" "$@"; }

# Directory names and file names that a shell would act on.
canary=$tmp/canary
a="$tmp/one; touch $canary \$(touch $canary) \`touch $canary\` it's \"q\""
b="$tmp/two & touch $canary"
mkdir -p "$a/sub" "$b"
for n in plain 'semi;colon' '$(id)' '`id`' "it's" $'new\nline' .hidden 'sp ace' \
  $'bad\xffbyte' changed newer; do
  printf '%s' "$n" >"$a/$n"
done
ln -s plain "$a/link"
ln -s nowhere "$a/dangling"
chmod 0444 "$a/plain"
touch -d '2001-02-03 04:05:06.123456789' "$a/semi;colon"
cp -a "$a/." "$b/"
echo more >>"$b/changed"
touch -d '2001-02-03 04:05:07' "$b/newer"
rm "$b/sp ace"
echo own >"$b/only two"

expected=$(run compare "$a" "$b"); rc=$?
[ $rc -eq 1 ] || fail "the local comparison differs (exit $rc)"
printf '%s' "$expected" | grep -q 'sp ace' || fail "the fixture shows a difference"

# The same lists through dircomp on the other machine, through find, and with
# both sides remote.
out=$(run compare --verbose --ssh "$ssh_cmd" --remote-dircomp "$exe" "dircomp-test:$a" "$b" \
  2>"$tmp/err"); rc=$?
[ $rc -eq 1 ] || fail "dircomp route: exit $rc: $(cat "$tmp/err")"
[ "$out" = "$expected" ] || fail "dircomp route: lists differ:
$out"
grep -q "listed by dircomp on the other machine" "$tmp/err" || fail "dircomp route not said"

out=$(run compare --verbose --ssh "$ssh_cmd" --remote-dircomp "/nonexistent; touch $canary" \
  "dircomp-test:$a" "$b" 2>"$tmp/err"); rc=$?
[ $rc -eq 1 ] || fail "find route: exit $rc: $(cat "$tmp/err")"
[ "$out" = "$expected" ] || fail "find route: lists differ:
$out"
grep -q "listed by find on the other machine" "$tmp/err" || fail "find route not said"

# The man page's --ssh example works as written, its config where it says.
example=$(tr -s '\n\t' '  ' <"$(dirname "$0")/../../docs/man/dircomp.1.scd" |
  grep -o -- '\*--ssh "[^"]*"\*' | tr -d '*')
[ -n "$example" ] || fail "no --ssh example in the man page"
mkdir -p "$HOME/test" && cp "$config" "$HOME/test/ssh_config"
eval "set -- $example"
out=$(run compare "$@" --remote-dircomp "$exe" "dircomp-test:$a" "$b" 2>"$tmp/err"); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected" ] || fail "the man page's example $example: exit $rc: $(cat "$tmp/err")"

# An ssh:// address, with its user and port, reaches the same directory; ssh
# is given the port, then "--", then the destination.
port=$(awk '$1 == "Port" { print $2; exit }' "$config")
cat >"$tmp/ssh-args" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$@" >>"$tmp/ssh-args.log"
exec $ssh_cmd "\$@"
SCRIPT
chmod +x "$tmp/ssh-args"
out=$(run compare --ssh "$tmp/ssh-args" --remote-dircomp "$exe" "ssh://$(id -un)@dircomp-test:$port$a" "$b" \
  2>"$tmp/err"); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected" ] || fail "an ssh:// side: exit $rc: $(cat "$tmp/err")"
awk -v p="$port" -v d="$(id -un)@dircomp-test" '{ w[NR] = $0 }
  END { for (i = 1; i + 3 <= NR; i++) if (w[i] == "-p" && w[i+1] == p && w[i+2] == "--" && w[i+3] == d) ok = 1
        exit !ok }' "$tmp/ssh-args.log" || fail "ssh's words: $(head -n 8 "$tmp/ssh-args.log")"
# A host that begins with '-' is never handed to ssh, bracketed or not.
for side in "[-oProxyCommand=touch $canary]:x" "me@[-oProxyCommand=touch $canary]:x" \
  "-oProxyCommand=touch:x" "ssh://-oProxyCommand=touch%20$canary/x"; do
  : >"$tmp/ssh-args.log"
  run compare --ssh "$tmp/ssh-args" -- "$side" "$b" >/dev/null 2>&1; rc=$?
  [ $rc -eq 2 ] || fail "a host beginning with -: $side: exit $rc"
  [ ! -s "$tmp/ssh-args.log" ] || fail "ssh was run for $side: $(cat "$tmp/ssh-args.log")"
done
[ ! -e "$canary" ] || fail "a bracketed host reached ssh as an option"

for dc in "$exe" /nonexistent; do
  out=$(run compare --ssh "$ssh_cmd" --remote-dircomp "$dc" "dircomp-test:$a" "dircomp-test:$b"); rc=$?
  [ $rc -eq 1 ] && [ "$out" = "$expected" ] || fail "both sides remote ($dc): exit $rc"
done
[ ! -e "$canary" ] || fail "a name ran a command on the other machine"

# Snapshots: a file of either form, and standard input, stand for the directory.
run snapshot "$a" -o "$tmp/a.db" || fail "snapshot to a file"
run snapshot "$a" -o - >"$tmp/a.jsonl" || fail "snapshot to standard output"
[ "$(head -c 15 "$tmp/a.db")" = "SQLite format 3" ] || fail "the file form is SQLite"
head -n 1 "$tmp/a.jsonl" | grep -q '"snapshot":"dircomp","version":1' || fail "the stream's header"
tail -n 1 "$tmp/a.jsonl" | grep -q '"end":true,"entries":14' || fail "the stream's closing count"
for side in "$tmp/a.db" "$tmp/a.jsonl"; do
  out=$(run compare "$side" "$b"); rc=$?
  [ $rc -eq 1 ] && [ "$out" = "$expected" ] || fail "snapshot side $side: exit $rc"
done
out=$(run compare - "$b" <"$tmp/a.jsonl"); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected" ] || fail "snapshot on standard input: exit $rc"
out=$(run compare - "$b" <"$tmp/a.db"); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected" ] || fail "SQLite snapshot on standard input: exit $rc"
# Taken on the other machine, in its zone, compared here in this one.
timeout 60 $ssh_cmd dircomp-test "$(printf '%q ' "$exe" snapshot -o - -- "$a")" >"$tmp/remote.jsonl" ||
  fail "snapshot over ssh"
out=$(run compare "$tmp/remote.jsonl" "$b"); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected" ] || fail "snapshot taken remotely: exit $rc"

# A snapshot of the folder as it was, against the folder as it is now.
touch -d '2030-01-01 00:00:00' "$a/changed"
echo later >"$a/later"
out=$(run compare --format csv "$tmp/a.db" "$a"); rc=$?
[ $rc -eq 1 ] || fail "old snapshot against the live folder: exit $rc"
printf '%s\n' "$out" | grep -q '^two_only,later,' || fail "the new file: $out"
printf '%s\n' "$out" | grep -q '^one_only,changed,' || fail "the touched file: $out"
printf '%s\n' "$out" | grep -q '^two_only,changed,.*,2030-01-01,' || fail "its new time: $out"
rm "$a/later"

# Whole trees and exclusions: a snapshot holds what it was taken with, and
# another machine lists with the comparison's options.
t1=$tmp/tree1 t2=$tmp/tree2
mkdir -p "$t1/a/b" "$t2/a/b"
for f in top a/one a/b/deep a/b/x.tmp; do echo "$f" >"$t1/$f"; done
ln -s b/deep "$t1/a/link"  # unchanged while its target changes
cp -a "$t1/." "$t2/"
echo changed >>"$t2/a/b/deep"
echo scratch >"$t2/a/y.tmp"
expected_r=$(run compare -r "$t1" "$t2")
expected_x=$(run compare -r --exclude '*.tmp' "$t1" "$t2")
[ "$expected_r" != "$expected_x" ] || fail "the exclusion changes the lists"
run snapshot -r "$t1" -o "$tmp/t1.db" || fail "snapshot -r"
run snapshot -r --exclude '*.tmp' "$t1" -o - >"$tmp/t1x.jsonl" || fail "snapshot -r --exclude"
head -n 1 "$tmp/t1x.jsonl" | grep -q '"recursive":true,"exclude":\["\*.tmp"\]' || fail "header options"
out=$(run compare -r "$tmp/t1.db" "$t2"); [ "$out" = "$expected_r" ] || fail "a whole-tree snapshot"
# With no --exclude, the live side is listed with the snapshot's exclusions.
out=$(run compare -r "$tmp/t1x.jsonl" "$t2"); [ "$out" = "$expected_x" ] || fail "the snapshot's exclusions"
out=$(run compare -r --exclude '*.bak' "$tmp/t1x.jsonl" "$t2" 2>&1); [ $? -eq 2 ] || fail "other exclusions"
printf '%s' "$out" | grep -q "exclusions this comparison does not make" || fail "other exclusions: $out"
# Without -r, a whole-tree snapshot makes the comparison one of whole trees.
out=$(run compare "$tmp/t1.db" "$t2"); [ "$out" = "$expected_r" ] || fail "depth from the snapshot"
out=$(run compare -r "$tmp/a.db" "$t2" 2>&1); [ $? -eq 2 ] || fail "one level with -r"
out=$(run compare "$tmp/t1.db" "$tmp/a.db" 2>&1); [ $? -eq 2 ] || fail "two snapshots' depths"
printf '%s' "$out" | grep -q "holds one level" || fail "two snapshots' depths: $out"
out=$(run compare -r --exclude '*.tmp' --ssh "$ssh_cmd" --remote-dircomp "$exe" "dircomp-test:$t1" "$t2"); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected_x" ] || fail "a remote whole tree: exit $rc"
out=$(run compare -r --format csv --ssh "$ssh_cmd" --remote-dircomp "$exe" "dircomp-test:$t1" "$t2")
printf '%s\n' "$out" | grep -q '^both,a/link,6,l,' || fail "a remote link, compared as a link: $out"
# Without dircomp there, find lists the whole tree, with the exclusions.
out=$(run compare -r --exclude '*.tmp' --ssh "$ssh_cmd" --remote-dircomp /nonexistent "dircomp-test:$t1" "$t2"); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected_x" ] || fail "a whole tree by find: exit $rc: $out"

# Contents: a snapshot taken without them says so; dircomp on the other
# machine hashes there, and the lists are those of a local comparison; find
# cannot, and says so.
out=$(run compare --fields name,content "$tmp/a.db" "$b" 2>&1); rc=$?
[ $rc -eq 2 ] && printf '%s' "$out" | grep -q "no content hashes" || fail "content with a.db: $rc $out"
expected_c=$(run compare --fields name,content "$a" "$b")
out=$(run compare --fields name,content --ssh "$ssh_cmd" --remote-dircomp "$exe" "dircomp-test:$a" "$b" 2>&1); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected_c" ] || fail "remote content: $rc $out"
# Without dircomp there, the candidates are hashed there by xxhsum, or by
# sha256sum where xxhsum is not on the PATH (and this side by SHA-256 too).
nohash=$tmp/nohash-bin
mkdir -p "$nohash"
for t in sh find xargs sha256sum; do ln -s "$(command -v "$t")" "$nohash/$t"; done
cat >"$tmp/ssh-nohash" <<SCRIPT
#!/bin/sh
[ "\$1" = -- ] && shift
dest=\$1; shift
exec $ssh_cmd -- "\$dest" "PATH=$nohash \$1"
SCRIPT
chmod +x "$tmp/ssh-nohash"
for case in "$ssh_cmd|xxhsum" "$tmp/ssh-nohash|sha256sum"; do
  via=${case%|*} tool=${case#*|}
  out=$(run compare --verbose --fields name,content --ssh "$via" --remote-dircomp /nonexistent \
    "dircomp-test:$a" "$b" 2>"$tmp/err"); rc=$?
  [ $rc -eq 1 ] && [ "$out" = "$expected_c" ] || fail "content by find and $tool: $rc $out $(cat "$tmp/err")"
  grep -q "contents hashed there by $tool" "$tmp/err" || fail "content by $tool not said: $(cat "$tmp/err")"
done
out=$(run compare --fields name,content --ssh "$tmp/ssh-nohash" --remote-dircomp /nonexistent \
  "dircomp-test:$a" "dircomp-test:$b"); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected_c" ] || fail "content by sha256sum on both sides: $rc $out"
# A side whose hashes are XXH3-128 cannot meet one that only has SHA-256.
run snapshot --content "$b" -o "$tmp/b-content.db" || fail "snapshot --content"
out=$(run compare --fields name,content --ssh "$tmp/ssh-nohash" --remote-dircomp /nonexistent \
  "dircomp-test:$a" "$tmp/b-content.db" 2>&1); rc=$?
[ $rc -eq 2 ] && printf '%s' "$out" | grep -q "only sha256" || fail "xxh128 against sha256: $rc $out"
# Entries without bytes of their own are named by kind there as here: a
# FIFO (never opened), a directory, a link to one, an empty file.
k1=$tmp/kinds1 k2=$tmp/kinds2
mkdir -p "$k1/dir" "$k2/dir"
mkfifo "$k1/fifo" "$k2/fifo"
ln -s dir "$k1/to-dir"; ln -s dir "$k2/to-dir"
: >"$k1/empty"; : >"$k2/empty"
echo same >"$k1/same"; echo same >"$k2/same"
echo left >"$k1/differs"; echo rite >"$k2/differs"
touch -d '2020-01-01 00:00:00' "$k1"/* "$k2"/*
expected_k=$(run compare --format csv --fields name,content "$k1" "$k2")
printf '%s\n' "$expected_k" | grep -q '^one_only,differs,' || fail "the kinds fixture: $expected_k"
for via in "$ssh_cmd" "$tmp/ssh-nohash"; do
  out=$(run compare --format csv --fields name,content --ssh "$via" --remote-dircomp /nonexistent \
    "dircomp-test:$k1" "$k2" 2>&1); rc=$?
  [ $rc -eq 1 ] && [ "$out" = "$expected_k" ] || fail "kinds by find ($via): $rc $out"
done
# A file that cannot be read there (gone before it is hashed) matches nothing.
cat >"$tmp/ssh-vanish" <<SCRIPT
#!/bin/sh
case "\$*" in *dircomp-hash*) rm -f "\$VANISH" ;; esac
exec $ssh_cmd "\$@"
SCRIPT
chmod +x "$tmp/ssh-vanish"
cp -a "$a/plain" "$tmp/plain.kept"
out=$(VANISH=$a/plain run compare --format csv --fields name,content --ssh "$tmp/ssh-vanish" --remote-dircomp /nonexistent \
  "dircomp-test:$a" "$b" 2>&1); rc=$?
cp -a "$tmp/plain.kept" "$a/plain"
[ $rc -eq 2 ] || fail "an unreadable remote file: exit $rc $out"
printf '%s\n' "$out" | grep -q '^one_only,plain,' && printf '%s\n' "$out" | grep -q '^two_only,plain,' ||
  fail "an unreadable remote file matched: $out"
printf '%s' "$out" | grep -q "could not be read on the other machine" || fail "its reason: $out"

# A dircomp there too old for an option: the listing falls back to find and
# its hashing, one level or the whole tree.
cat >"$tmp/dircomp-old" <<SCRIPT
#!/bin/sh
if [ "\$1 \$2" = "snapshot --help" ]; then echo 'Usage: dircomp snapshot [--recursive] [--exclude GLOB] DIR -o FILE|-'; exit 0; fi
for o do [ "\$o" = --content ] && { echo "unknown option --content" >&2; exit 2; }; done
exec "$exe" "\$@"
SCRIPT
chmod +x "$tmp/dircomp-old"
out=$(run compare --verbose --fields name,content --ssh "$ssh_cmd" --remote-dircomp "$tmp/dircomp-old" \
  "dircomp-test:$a" "$b" 2>"$tmp/err"); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected_c" ] || fail "an old dircomp: $rc $out $(cat "$tmp/err")"
grep -q "its dircomp is too old" "$tmp/err" || fail "an old dircomp not said: $(cat "$tmp/err")"
expected_rc=$(run compare -r --fields name,content "$t1" "$t2")
out=$(run compare --verbose -r --fields name,content --ssh "$ssh_cmd" --remote-dircomp "$tmp/dircomp-old" \
  "dircomp-test:$t1" "$t2" 2>"$tmp/err"); rc=$?
[ $rc -eq 1 ] && [ "$out" = "$expected_rc" ] || fail "an old dircomp, -r: $rc $out $(cat "$tmp/err")"
grep -q "its dircomp is too old" "$tmp/err" || fail "an old dircomp, -r, not said: $(cat "$tmp/err")"

# Faults: each gives ssh's or the other side's message and exit 2.
check_fault() {
  local what=$1 side=$2 message=$3
  local start=$SECONDS
  run compare --ssh "$ssh_cmd" "$side" "$b" >/dev/null 2>"$tmp/err"; local rc=$?
  [ $rc -eq 2 ] || fail "$what: exit $rc"
  grep -q "$message" "$tmp/err" || fail "$what: message: $(cat "$tmp/err")"
  [ $((SECONDS - start)) -lt 30 ] || fail "$what: took too long"
}
check_fault "a missing remote path" "dircomp-test:$tmp/missing" "no such directory"
check_fault "refused authentication" "dircomp-stranger:$a" "Permission denied"
check_fault "a closed port" "dircomp-closed:$a" "Connection refused"

# A connection killed halfway leaves every table as the last run wrote it.
run compare "$a" "$b" >/dev/null
sums() { (cd "$work" && cat files1.db files2.db file0.db | md5sum); }
before=$(sums)
many=$tmp/many
mkdir -p "$many"
(cd "$many" && for i in $(seq 1 3000); do : >"entry-$i"; done)
cat >"$tmp/dircomp-then-cut" <<SCRIPT
#!/bin/sh
[ "\$2" = --help ] && exit 0
"$exe" "\$@" | head -n 100
# End this connection's sshd process, as a dropped network would.
pid=\$\$
while [ "\$pid" -gt 1 ]; do
  [ "\$(cat /proc/\$pid/comm)" = sshd ] && { kill -9 "\$pid"; exit 0; }
  pid=\$(awk '{print \$4}' /proc/\$pid/stat)
done
SCRIPT
chmod +x "$tmp/dircomp-then-cut"
run compare --ssh "$ssh_cmd" --remote-dircomp "$tmp/dircomp-then-cut" "dircomp-test:$many" "$b" \
  >/dev/null 2>"$tmp/err"; rc=$?
[ $rc -eq 2 ] || fail "a killed connection: exit $rc: $(cat "$tmp/err")"
grep -q "connection was lost after 99 entries" "$tmp/err" || fail "a killed connection: $(cat "$tmp/err")"
[ "$(sums)" = "$before" ] || fail "a killed connection changed the tables"
# So does a snapshot cut short.
head -n 5 "$tmp/a.jsonl" >"$tmp/cut.jsonl"
run compare "$tmp/cut.jsonl" "$b" >/dev/null 2>"$tmp/err"; rc=$?
[ $rc -eq 2 ] && grep -q "cut short after 4 entries" "$tmp/err" || fail "a cut snapshot: $rc $(cat "$tmp/err")"
[ "$(sums)" = "$before" ] || fail "a cut snapshot changed the tables"

[ ! -e "$canary" ] || fail "a name ran a command on the other machine"
echo "remote: all passed"
