#!/usr/bin/env bash
# The copy to and from another machine against a real sshd on 127.0.0.1:
# rsync over ssh, handed the exact names (odd bytes among them); entries the
# other side holds are kept; a second run copies nothing; no rsync on either
# end is refused with the reason.
set -u
exe=$(realpath "$1")
sshd_script=$2
tmp=$(mktemp -d)
cleanup() { "$sshd_script" stop "$tmp/sshd" >/dev/null 2>&1; rm -rf "$tmp"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v rsync >/dev/null || { echo "SKIP: rsync is not installed"; exit 77; }

config=$("$sshd_script" start "$tmp/sshd") || {
  rc=$?
  [ $rc -eq 77 ] && { echo "SKIP: sshd cannot start here"; exit 77; }
  fail "starting sshd ($rc)"
}
ssh_cmd="ssh -F $config"
export HOME=$tmp/sshd/home
work=$tmp/work
run() { timeout 120 "$exe" --work "$work" "$@"; }

a="$tmp/one; touch $tmp/canary"
b="$tmp/two it's"
mkdir -p "$a/tree/deeper" "$b"
names=(plain 'semi;colon' '$(id)' "it's" $'new\nline' 'sp ace' $'bad\xffbyte' '-dash' 'tree/deeper/x')
for n in "${names[@]}"; do printf '%s' "$n" >"$a/$n"; done
printf 'source' >"$a/kept"
printf 'theirs' >"$b/kept"
touch -d '2001-02-03 04:05:06.123456789' "$a/plain"
printf 'own' >"$b/own"

# Here to there.
out=$(run copy -r --yes --verbose --ssh "$ssh_cmd" --remote-dircomp "$exe" "$a" "dircomp-test:$b" 2>"$tmp/err"); rc=$?
[ $rc -eq 0 ] || fail "copy to the other machine: exit $rc: $(cat "$tmp/err")"
for n in "${names[@]}"; do
  [ "$(cat "$b/$n" 2>/dev/null)" = "$n" ] || fail "not copied whole: $(printf '%q' "$n")"
done
[ "$(cat "$b/kept")" = theirs ] || fail "an entry of the other side was replaced"
[ "$(cat "$b/own")" = own ] || fail "an entry of the other side was touched"
[ "$(stat -c %y "$b/plain")" = "$(stat -c %y "$a/plain")" ] || fail "times not kept"
[ ! -e "$tmp/canary" ] || fail "a name ran as a command"
grep -q "copied sp ace" "$tmp/err" || fail "--verbose names no file: $(cat "$tmp/err")"

out=$(run copy -r --yes --ssh "$ssh_cmd" --remote-dircomp "$exe" "$a" "dircomp-test:$b" 2>"$tmp/err"); rc=$?
[ $rc -eq 0 ] || fail "second run: exit $rc: $(cat "$tmp/err")"
printf '%s' "$out" | grep -q '^to copy: 0 entries' || fail "second run copies again: $out"

# There to here.
c=$tmp/three
mkdir "$c"
out=$(run copy -r --yes --ssh "$ssh_cmd" --remote-dircomp "$exe" "dircomp-test:$a" "$c" 2>"$tmp/err"); rc=$?
[ $rc -eq 0 ] || fail "copy from the other machine: exit $rc: $(cat "$tmp/err")"
for n in "${names[@]}" kept; do
  cmp -s "$a/$n" "$c/$n" || fail "not copied from there: $(printf '%q' "$n")"
done

# No rsync here, or none there: refused with the reason, nothing copied.
mkdir "$tmp/bin" "$tmp/four"
ln -s "$(command -v ssh)" "$(command -v timeout)" "$tmp/bin/"
out=$(PATH=$tmp/bin run copy --yes --ssh "$ssh_cmd" --remote-dircomp "$exe" "$a" "dircomp-test:$tmp/four" 2>"$tmp/err"); rc=$?
[ $rc -eq 2 ] || fail "no rsync here: exit $rc"
grep -q "needs rsync, which is not installed here" "$tmp/err" || fail "no rsync here: $(cat "$tmp/err")"
cat >"$tmp/no-rsync-there" <<SCRIPT
#!/bin/sh
# As ssh, but the other machine has no rsync.
for w; do last=\$w; done
[ "\$last" = "command -v rsync" ] && exit 1
exec $ssh_cmd "\$@"
SCRIPT
chmod +x "$tmp/no-rsync-there"
out=$(run copy --yes --ssh "$tmp/no-rsync-there" "$a" "dircomp-test:$tmp/four" 2>"$tmp/err"); rc=$?
[ $rc -eq 2 ] || fail "no rsync there: exit $rc: $(cat "$tmp/err")"
grep -q "not installed on dircomp-test" "$tmp/err" || fail "no rsync there: $(cat "$tmp/err")"
[ -z "$(ls -A "$tmp/four")" ] || fail "copied without rsync there"
echo PASS
