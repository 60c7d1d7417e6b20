#!/usr/bin/env bash
# The fish completion as fish itself completes a line (complete -C), one case
# for each kind.
set -u
dir=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Shells keep state in the home directory; never the developer's.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share
mkdir -p "$HOME"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$tmp/tree/sub2"
touch "$tmp/tree/subfile" "$tmp/tree/snap.DB" "$tmp/tree/snap.jsonl" "$tmp/tree/snap.txt"
cd "$tmp"
check() {  # check NAME EXPECTED LINE: the completions' first column, sorted
    local got
    got=$(fish --no-config -c "source '$dir/dircomp.fish'; complete -C '$3'" | cut -f1 | LC_ALL=C sort | tr '\n' ' ')
    [ "$got" = "$2" ] || fail "$1: '$3' gave '$got', expected '$2'"
}
check "a command word" "compare " "dircomp comp"
check "a command's option" "--fields --format " "dircomp compare --f"
check "no compare options before the command" "" "dircomp --om"
check "the next field, each once" "--fields=name,size,attributes --fields=name,size,content --fields=name,size,date --fields=name,size,time " "dircomp compare --fields=name,size,"
check "format values" "names0 " "dircomp compare --format n"
check "directories and snapshot files for compare" "tree/snap.DB tree/snap.jsonl tree/sub2/ " "dircomp compare tree/s"
check "directories only for screenshots" "tree/sub2/ " "dircomp screenshots tree/s"
check "the script name" "cmpfixed " "dircomp run c"

[ $failures -eq 0 ] || { echo "$failures completion case(s) failed"; exit 1; }
echo "fish completion: all passed"
