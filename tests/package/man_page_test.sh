#!/usr/bin/env bash
# The built man page formats without a warning from man (at 80 columns), has
# the sections a reader looks for, and every section of its source: scdoc
# stops at a fault of the source, and a page cut short loses the sections after it.
set -u
page=$1
source=$2
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "FAIL: man warns:"; echo "$warnings"; exit 1; }
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
for s in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    printf '%s\n' "$text" | grep -qx "$s" || { echo "FAIL: no section $s"; exit 1; }
done
rendered=$(printf '%s\n' "$text" | grep -E '^[A-Z][A-Z ]*$')
expected=$(sed -n 's/^# //p' "$source")
[ "$rendered" = "$expected" ] || {
    echo "FAIL: the page's sections are not its source's:"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$rendered")
    exit 1
}
echo "man page: all passed"
