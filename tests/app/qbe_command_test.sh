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
# An answer past the limit on its records (lowered here): exit 2 with the
# reason, and every table as it was (here the both-list, FILE0.DB, of three
# names); the comparison's own answer too.
mkdir -p "$tmp/d" && touch "$tmp/d/a" "$tmp/d/b" "$tmp/d/c"
"$exe" --work "$w" compare "$tmp/d" "$tmp/d" >/dev/null || fail "a comparison of three files"
printf 'Query\nANSWER: many.db\nFILE0.DB | Name |\n | Check |\nEndQuery' >"$w/many.qbe"
sums() { (cd "$w" && for f in *; do [ "$f" = .dircomp.lock ] || md5sum "$f"; done); }
sums >"$tmp/before"
DIRCOMP_TEST_ANSWER_LIMIT=2 "$exe" --work "$w" qbe many.qbe 2>"$tmp/err"
[ $? -eq 2 ] || fail "an answer past the limit exits 2"
grep -q "many.qbe: Cannot carry out the query: the answer would pass 2 records" "$tmp/err" ||
    fail "the limit's error: $(cat "$tmp/err")"
sums | cmp -s - "$tmp/before" || fail "a query past the limit changed a file"
DIRCOMP_TEST_ANSWER_LIMIT=2 "$exe" --work "$w" compare "$tmp/d" "$tmp/d" >"$tmp/out" 2>"$tmp/err"
[ $? -eq 2 ] || fail "a comparison past the limit exits 2"
grep -q "Cannot carry out the query: the answer would pass 2 records" "$tmp/err" || fail "the comparison's error: $(cat "$tmp/err")"
[ ! -s "$tmp/out" ] || fail "a comparison past the limit printed lists: $(cat "$tmp/out")"
DIRCOMP_TEST_ANSWER_LIMIT=3 "$exe" --work "$w" qbe many.qbe || fail "an answer at the limit exits 0"
# The comparison past the limit failed after it had listed: a query on its
# lists says that they answer no comparison; after a complete one it says nothing.
DIRCOMP_TEST_ANSWER_LIMIT=3 "$exe" --work "$w" qbe many.qbe 2>"$tmp/err" || fail "a query on stale lists runs"
grep -q "note: These lists are out of date: the last comparison was stopped or failed" "$tmp/err" ||
    fail "the note on stale lists: $(cat "$tmp/err")"
"$exe" --work "$w" compare "$tmp/d" "$tmp/d" >/dev/null || fail "a complete comparison"
"$exe" --work "$w" qbe many.qbe 2>"$tmp/err" || fail "a query on current lists"
[ ! -s "$tmp/err" ] || fail "no note on current lists: $(cat "$tmp/err")"
echo "qbe command: all passed"
