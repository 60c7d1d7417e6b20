#!/usr/bin/env bash
# The 'qbe' command: query files in order, the first failure on standard
# error with exit 2, and a usage line without names.
set -u
exe=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
w="$tmp/w"

"$exe" --work "$w" qbe 2>"$tmp/err"; [ $? -eq 2 ] || fail "no names exits 2"
grep -q "Usage: dircomp qbe NAME" "$tmp/err" || fail "usage line: $(cat "$tmp/err")"

printf 'Query\nANSWER: copy.db\nDIRCOMP.DB | Directory_one |\n | Check |\nEndQuery' >"$w/one.qbe"
printf 'Query\nANSWER: copy2.db\ncopy.db | Directory_one |\n | Check |\nEndQuery' >"$w/two.qbe"
printf 'Query\nANSWER: x.db\nDIRCOMP.DB | Nme |\n | Check |\nEndQuery' >"$w/bad.qbe"
"$exe" --work "$w" qbe ONE.QBE two.qbe || fail "two good files exit 0"
[ -f "$w/copy2.db" ] || fail "the second file ran after the first"

rm -f "$w/copy2.db"
"$exe" --work "$w" qbe bad.qbe two.qbe 2>"$tmp/err"; [ $? -eq 2 ] || fail "a failing file exits 2"
grep -q "bad.qbe: Unknown field Nme.*(line 3, column 14)" "$tmp/err" || fail "the error: $(cat "$tmp/err")"
[ ! -f "$w/copy2.db" ] || fail "no file runs after the failing one"
echo "qbe command: all passed"
