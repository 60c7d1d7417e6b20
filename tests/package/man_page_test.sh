#!/usr/bin/env bash
# The built man page formats without a warning from man (at 80 columns) and
# has the sections a reader looks for.
set -u
page=$1
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "FAIL: man warns:"; echo "$warnings"; exit 1; }
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
for s in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS FILES "EXIT STATUS" EXAMPLES; do
    printf '%s\n' "$text" | grep -qx "$s" || { echo "FAIL: no section $s"; exit 1; }
done
echo "man page: all passed"
