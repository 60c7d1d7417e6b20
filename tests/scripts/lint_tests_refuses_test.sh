#!/usr/bin/env bash
# The tests' lint refuses each kind of Qt Test macro and passes a clean file.
set -u
lint=$1
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
echo 'TEST(A, B) { EXPECT_TRUE(eventually([] { return true; })); }' > "$dir/clean_test.cpp"
"$lint" "$dir" >/dev/null || { echo "FAIL: a clean file refused"; exit 1; }
for m in 'QTRY_VERIFY(x);' 'QTRY_COMPARE_WITH_TIMEOUT(a, b, 10);' 'QVERIFY(x);' 'QVERIFY2(x, "m");' \
         'QCOMPARE(a, b);' 'QFAIL("m");'; do
    echo "    $m" > "$dir/bad_test.cpp"
    out=$("$lint" "$dir") && { echo "FAIL: not refused: $m"; exit 1; }
    case $out in *bad_test.cpp:1:*) ;; *) echo "FAIL: no file and line for $m: $out"; exit 1 ;; esac
done
echo "lint-tests: all passed"
