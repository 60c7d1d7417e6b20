#!/usr/bin/env bash
# Drives the bash completion of dircomp as bash does: COMP_WORDS and
# COMP_CWORD set, the function called, COMPREPLY checked. One case for each
# kind of completion: commands, options, --fields lists, --format values,
# directories, the script name, and the query files of the working directory.
set -u
export LC_ALL=C
script=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Shells keep state in the home directory; never the developer's.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share
mkdir -p "$HOME"
failures=0

# A fixture where a directory and a file share a prefix, so that directory
# completion is seen to leave the file out; and a working directory with
# query files in two letter cases and a file that is none.
mkdir -p "$tmp/tree/sub one" "$tmp/tree/sub2" "$tmp/work" "$tmp/shots"
touch "$tmp/tree/subfile" "$tmp/tree/b.DB" "$tmp/tree/list.jsonl" "$tmp/tree/old.snapshot" \
    "$tmp/tree/notes.txt" "$tmp/work/q1.qbe" "$tmp/work/DIRCOMP.QBE" "$tmp/work/notes.txt"

# shellcheck source=/dev/null
source "$script"
cd "$tmp"

# complete WORDS... : the words of the line, the last the one being completed
# (give "" for an empty one). Prints COMPREPLY sorted, one per line.
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _dircomp dircomp "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

check() {  # check NAME EXPECTED WORDS...
    local name=$1 expected=$2
    shift 2
    local got
    got=$(complete_words "$@")
    if [ "$got" != "$expected" ]; then
        echo "FAIL: $name"
        echo "  line:     $*"
        echo "  expected: $(printf '%s' "$expected" | tr '\n' ' ')"
        echo "  got:      $(printf '%s' "$got" | tr '\n' ' ')"
        failures=$((failures + 1))
    fi
}

nl=$'\n'
check "a command word" "compare" dircomp comp
check "global options" "--work" dircomp --wo
check "a command's own options after global ones" "--fields${nl}--format" dircomp --work w compare --f
check "no compare options before the command" "" dircomp --om
check "the first field" "name${nl}none" dircomp compare --fields n
check "the next field of a list, each field once" \
    "name,size,attributes${nl}name,size,content${nl}name,size,date${nl}name,size,time" dircomp compare --fields name,size,
check "a field after '=' split off by bash" "name,size" dircomp compare --fields = name,s
check "a field after '=' in the same word" "--fields=name" dircomp compare --fields=na
check "format values" "json${nl}jsonl" dircomp compare --format j
check "list values after a comma" "both,one" dircomp compare --lists both,o
check "directories only, not files" "tree/sub one${nl}tree/sub2" dircomp compare tree/sub
check "no third directory" "" dircomp compare tree tree tr
check "snapshot files and directories for compare's sides" \
    "tree/b.DB${nl}tree/list.jsonl${nl}tree/old.snapshot${nl}tree/sub one${nl}tree/sub2" dircomp compare tree/
check "directories only for a snapshot's directory" "tree/sub one${nl}tree/sub2" dircomp snapshot tree/
for o in -r -x; do
    check "$o for compare" "$o" dircomp compare "$o"
    check "$o for snapshot" "$o" dircomp snapshot "$o"
done
check "commands or directories with no command" "screenshots${nl}shots${nl}snapshot" dircomp s
check "the script name" "cmpfixed" dircomp run c
check "query files of the named working directory" "DIRCOMP.QBE${nl}q1.qbe" dircomp --work work qbe ""
mkdir -p "$XDG_DATA_HOME/dircomp" && touch "$XDG_DATA_HOME/dircomp/default.qbe"
check "query files of the default working directory" "default.qbe" dircomp qbe d
check "a drive's directory" "c=tree/sub one${nl}c=tree/sub2" dircomp --drive c=tree/sub

if [ $failures -ne 0 ]; then
    echo "$failures bash completion case(s) failed"
    exit 1
fi
echo "bash completion: all passed"
