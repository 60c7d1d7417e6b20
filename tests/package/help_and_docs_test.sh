#!/usr/bin/env bash
# The program's help against what is shipped beside it: each command's
# --help, the version, and every command and option of the help found in the
# man page, docs/commands.md and the three shell completions, so that none of
# them falls behind the program.
set -u
exe=$1
src=$2
version=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Every help fits a terminal of 80 columns, and names no bug address: the
# project has none that leads anywhere yet.
check_text() {  # check_text WHAT TEXT
    local long
    long=$(printf '%s\n' "$2" | LC_ALL=C.UTF-8 awk 'length($0) > 80')
    [ -z "$long" ] || fail "$1 has lines over 80 columns:"$'\n'"$long"
    case $2 in *[Rr]eport\ bugs* | *http://* | *https://*) fail "$1 names an address: $(printf '%s\n' "$2" | grep -E 'bugs|https?://')" ;; esac
}
help=$("$exe" --help) || fail "--help exits $?"
check_text "--help" "$help"
check_text "the usage shown for a wrong compare" "$("$exe" compare 2>&1)"
[ "$("$exe" --version)" = "dircomp $version" ] || fail "--version is not 'dircomp $version': $("$exe" --version)"

commands=$(printf '%s\n' "$help" | sed -n '/^Commands:/,/^$/p' | awk 'NR > 1 && /^  [a-z]/ {print $1}')
[ -n "$commands" ] || fail "no commands found in --help"
options=$(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*' | sort -u)
for c in $commands; do
    out=$("$exe" "$c" --help) || fail "dircomp $c --help exits $?"
    printf '%s\n' "$out" | head -n 1 | grep -q "^Usage: dircomp $c" || fail "dircomp $c --help: no usage line"
    [ "$out" != "$help" ] || fail "dircomp $c --help shows the whole program's help"
    check_text "dircomp $c --help" "$out"
    options+=$'\n'$(printf '%s\n' "$out" | grep -o -- '--[a-z][a-z-]*')
done
options=$(printf '%s\n' "$options" | sort -u)

for f in docs/man/dircomp.1.scd docs/commands.md completions/dircomp.bash completions/_dircomp completions/dircomp.fish; do
    [ -f "$src/$f" ] || { fail "$f missing"; continue; }
    for c in $commands; do
        grep -qw -- "$c" "$src/$f" || fail "$f does not name the command $c"
    done
    for o in $options; do
        case $f in
            *.fish) grep -qE -- "-l ${o#--}( |$)" "$src/$f" || fail "$f does not complete $o" ;;
            *) grep -qE -- "$o([^a-z-]|$)" "$src/$f" || fail "$f does not name the option $o" ;;
        esac
    done
done

# Nor do the man page and the metadata name a bug address.
grep -n -i 'report bugs\|/issues' "$src/docs/man/dircomp.1.scd" && fail "the man page names a bug address"
grep -n 'type="bugtracker"' "$src/dist/io.github.dircomp.DirComp.metainfo.xml" &&
    fail "the metadata names a bug tracker"

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "help and docs: all passed"
