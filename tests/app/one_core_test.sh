#!/usr/bin/env bash
# One copy of the core per process: the window module takes the core (the
# tables, the memo, the write batch, the list of live temporary files) from
# the executable that loads it, and carries none of its own.
#
#   one_core_test.sh EXE MODULE
set -u
exe=$1
module=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Defined (any kind) and strongly defined dynamic symbols, demangled.
defined() { nm -DC --defined-only "$1" | sed -E 's/^[0-9a-f]* //'; }
exe_defs=$(defined "$exe")
module_defs=$(defined "$module")
module_undef=$(nm -DC --undefined-only "$module" | sed -E 's/^ *U //')

# What holds the process's state, and what the window calls to run a
# comparison: the executable's, exported, and the module's only by reference.
for f in 'host::os::TempFile::create_beside(' 'host::os::remove_live_temps()' \
    'host::Table::open(' 'dircomp::compare_run('; do
    printf '%s\n' "$exe_defs" | grep -qF "T $f" || fail "the executable does not export $f"
    printf '%s\n' "$module_defs" | grep -qF " $f" && fail "the window module has its own $f"
done
printf '%s\n' "$module_undef" | grep -qF 'dircomp::compare_run(' ||
    fail "the window module does not take compare_run from the executable"

# Nothing is defined strongly in both: a second copy of any part of the core.
both=$(comm -12 <(printf '%s\n' "$exe_defs" | awk '$1 ~ /^[TDBR]$/' | LC_ALL=C sort -u) \
    <(printf '%s\n' "$module_defs" | awk '$1 ~ /^[TDBR]$/' | LC_ALL=C sort -u))
[ -z "$both" ] || fail "defined in both the executable and the window module:"$'\n'"$(printf '%s\n' "$both" | head -n 20)"

# The executable exports nothing of the C++ runtime it may link in. (A weak
# copy of an inline function that a library calls, and a copy of a shared
# library's object, std::cout@GLIBCXX_3.4, are exported as usual.)
runtime=$(printf '%s\n' "$exe_defs" | grep -E '^[TDBR] (std::|__cxa|__gxx|operator new|operator delete)' |
    grep -v '@' | head -n 5)
[ -z "$runtime" ] || fail "the executable exports the C++ runtime:"$'\n'"$runtime"

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "one core: all passed"
