#!/usr/bin/env bash
# The options a man page documents are exactly those the program's --help lists,
# and the page renders without warnings.
#   man_options.sh PROGRAM MANPAGE
set -euo pipefail
program=$1
page=$2

# --help: the first word of each indented line that begins with a dash.
help_options=$("$program" --help | sed -n 's/^ \{1,\}\(--\{0,1\}[A-Za-z0-9][A-Za-z0-9-]*\|--\)\([ ,=]\|$\).*/\1/p' | sort -u)
# The man page: the tag line after each .TP in the OPTIONS section.
man_options=$(awk '
  /^\.SH / { in_options = ($2 == "OPTIONS") ; next }
  in_options && /^\.TP/ { getline; print }' "$page" |
  sed 's/\\-/-/g' | grep -o -- '--\{0,1\}[A-Za-z0-9-]*' | grep '^-' | sort -u)

if [ -z "$help_options" ]; then
  echo "FAIL: $program --help lists no options" >&2
  exit 1
fi
if [ "$help_options" != "$man_options" ]; then
  echo "FAIL: the options of $page differ from those of $program --help" >&2
  diff <(echo "$help_options") <(echo "$man_options") | grep '^[<>]' | sed 's/^</  only in --help:/; s/^>/  only in the man page:/' >&2 || true
  exit 1
fi
echo "options in step: $(echo $help_options)"

if command -v man >/dev/null; then
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "FAIL: $page renders with warnings:" >&2
    echo "$warnings" >&2
    exit 1
  fi
  echo "renders without warnings"
else
  echo "man (man-db) is not installed: rendering not checked"
fi
