#!/usr/bin/env bash
# The zsh completion run by zsh's completion system: an interactive zsh on a
# pseudo-terminal (zpty) loads _dircomp through compinit, a line is typed with
# Tab after it, and every match the system adds is recorded (compadd wrapped).
# One case for each kind of completion.
set -u
dir=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home ZDOTDIR=$tmp/home
mkdir -p "$HOME"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

zsh -n "$dir/_dircomp" || fail "zsh does not parse _dircomp"
head -n 1 "$dir/_dircomp" | grep -qx '#compdef dircomp' || fail "_dircomp does not start with #compdef dircomp"

# capture.zsh FPATH_DIR LINE: the matches offered for LINE's last word, each
# with the part of the word that zsh set aside (IPREFIX), one per line.
cat >"$tmp/capture.zsh" <<'ZSH'
zmodload zsh/zpty || exit 2
zpty z zsh -f -i
local line
setup=(
  "PROMPT= RPROMPT= ; unsetopt zle_bracketed_paste 2>/dev/null"
  "fpath=('$1' \$fpath); autoload -Uz compinit; compinit -u -D"
  "zstyle ':completion:*' menu no; zstyle ':completion:*' list-prompt ''"
  "compadd () { local -a hits; builtin compadd -A hits \"\$@\"; builtin compadd \"\$@\"; local h; for h in \$hits; do print -r -- \"<m>\$IPREFIX\$h</m>\"; done }"
  "bindkey '^I' complete-word"
  "print -r -- '<ready>'"
)
for s in $setup; do zpty -w z "$s"; done
while zpty -r z line; do [[ $line == '<ready>'* ]] && break; done
zpty -w -n z "$2"$'\t'
zpty -w z $'\C-u'"print -r -- '<done>'"
while zpty -r -t z line 2>/dev/null || sleep 0.2; do
  [[ $line == *'<done>'* && $line != *print* ]] && break
  [[ $line == *'<m>'* ]] && print -r -- ${${line#*<m>}%%</m>*}
done
zpty -d z
ZSH

mkdir -p "$tmp/tree/sub2"
touch "$tmp/tree/subfile"
cd "$tmp"
matches() { timeout 30 zsh -f "$tmp/capture.zsh" "$dir" "$1" | LC_ALL=C sort -u | tr '\n' ' '; }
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
check "format values" "json " "dircomp compare --format j"
check "the script name" "cmpfixed " "dircomp run c"
got=$(matches "dircomp compare tree/s")
case $got in *sub2*) ;; *) fail "directories: 'dircomp compare tree/s' gave '$got'" ;; esac
case $got in *subfile*) fail "directories only: 'dircomp compare tree/s' offered a file: '$got'" ;; esac

[ $failures -eq 0 ] || { echo "$failures zsh completion case(s) failed"; exit 1; }
echo "zsh completion: all passed"
