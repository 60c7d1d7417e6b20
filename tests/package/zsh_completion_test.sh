#!/usr/bin/env bash
# The zsh completion run by zsh's completion system: an interactive zsh on a
# pseudo-terminal (zpty) loads _dircomp through compinit, a line is typed with
# Tab after it, and every match the system adds is recorded (compadd wrapped).
# One case for each kind of completion.
#
#   zsh_completion_test.sh DIR               _dircomp of the folder DIR
#   zsh_completion_test.sh --installed ROOT  the _dircomp of a tree unpacked in
#                                            ROOT, found through zsh's default
#                                            fpath only (each of its folders
#                                            under ROOT), as an installed zsh
#                                            would find it
set -u
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
if [ "$1" = --installed ]; then
    root=$(cd "$2" && pwd)
    file=
    while IFS= read -r d; do
        [ -f "$root$d/_dircomp" ] && { file=$root$d/_dircomp; break; }
    done < <(zsh -f -c 'print -rl -- $fpath')
    [ -n "$file" ] || { echo "FAIL: no _dircomp in any folder of zsh's default fpath under $root"; exit 1; }
    where="@$root"
else
    file=$(cd "$1" && pwd)/_dircomp
    where=${file%/*}
fi
export HOME=$tmp/home ZDOTDIR=$tmp/home
mkdir -p "$HOME"

zsh -n "$file" || fail "zsh does not parse _dircomp"
head -n 1 "$file" | grep -qx '#compdef dircomp' || fail "_dircomp does not start with #compdef dircomp"

# capture.zsh WHERE LINE: the matches offered for LINE's last word, each
# with the part of the word that zsh set aside (IPREFIX), one per line. WHERE
# is a folder put first in fpath, or @ROOT for zsh's default fpath with each
# of its folders under ROOT first.
cat >"$tmp/capture.zsh" <<'ZSH'
zmodload zsh/zpty || exit 2
zpty z zsh -f -i
local line
local fp="fpath=('$1' \$fpath)"
[[ $1 == @* ]] && fp="fpath=(\${^fpath/#/'${1#@}'}(N/) \$fpath)"
setup=(
  "PROMPT= RPROMPT= ; unsetopt zle_bracketed_paste 2>/dev/null"
  "$fp; autoload -Uz compinit; compinit -u -D"
  "zstyle ':completion:*' menu no; zstyle ':completion:*' list-prompt ''"
  "compadd () { local -a hits; builtin compadd -A hits \"\$@\"; builtin compadd \"\$@\"; local h; for h in \$hits; do print -r -- \"<m>\$IPREFIX\$h</m>\"; done }"
  "complete-and-mark () { zle complete-word; print -r -- '<done>' >/dev/tty }"
  "zle -N complete-and-mark; bindkey '^I' complete-and-mark"
  "print -r -- '<ready>'"
)
for s in $setup; do zpty -w z "$s"; done
while zpty -r z line; do [[ $line == '<ready>'* ]] && break; done
# The mark is printed once the completion is over, so nothing typed after
# the Tab can reach zle while it completes.
zpty -w -n z "$2"$'\t'
while zpty -r -t z line 2>/dev/null || sleep 0.2; do
  [[ $line == *'<m>'* ]] && print -r -- ${${line#*<m>}%%</m>*}
  [[ $line == *'<done>'* ]] && break
done
zpty -d z
ZSH

mkdir -p "$tmp/tree/sub2"
touch "$tmp/tree/subfile" "$tmp/tree/snap.DB" "$tmp/tree/snap.jsonl"
cd "$tmp"
matches() { timeout 30 zsh -f "$tmp/capture.zsh" "$where" "$1" | LC_ALL=C sort -u | tr '\n' ' '; }
check() {  # check NAME EXPECTED LINE
    local got
    got=$(matches "$3")
    [ "$got" = "$2" ] || fail "$1: '$3' gave '$got', expected '$2'"
}
check "a command word" "compare " "dircomp comp"
check "a command's option" "--fields " "dircomp compare --fi"
check "no compare options before the command" "" "dircomp --om"
check "the next field, each once" "name,size,attributes name,size,content name,size,date name,size,time " \
    "dircomp compare --fields name,size,"
check "a field after --fields=" "--fields=name,size " "dircomp compare --fields=name,s"
check "format values" "names0 " "dircomp compare --format n"
check "the script name" "cmpfixed " "dircomp run c"
got=$(matches "dircomp compare tree/s")
case $got in *sub2*) ;; *) fail "directories: 'dircomp compare tree/s' gave '$got'" ;; esac
case $got in *subfile*) fail "directories and snapshots: 'dircomp compare tree/s' offered a file: '$got'" ;; esac
case $got in *snap.DB*snap.jsonl*) ;; *) fail "snapshot files: 'dircomp compare tree/s' gave '$got'" ;; esac
got=$(matches "dircomp snapshot tree/s")
case $got in *snap.DB*) fail "a snapshot's directory: 'dircomp snapshot tree/s' offered a file: '$got'" ;; esac

[ $failures -eq 0 ] || { echo "$failures zsh completion case(s) failed"; exit 1; }
echo "zsh completion: all passed"
