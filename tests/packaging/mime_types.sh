#!/usr/bin/env bash
# The desktop entry's MimeType list is exactly the image types that the shared
# MIME database gives to the extensions the program reads: nothing missing
# (a new reader's extension needs its type in the entry), nothing extra.
#   mime_types.sh PRINT_EXTENSIONS DESKTOP_ENTRY [FREEDESKTOP_MIME_XML]
set -euo pipefail
print_extensions=$1
entry=$2
database=${3:-/usr/share/mime/packages/freedesktop.org.xml}
if [ ! -f "$database" ]; then
  echo "FAIL: $database not found (Debian package shared-mime-info)" >&2
  exit 1
fi

extensions=$("$print_extensions" | tr 'A-Z' 'a-z' | sort -u)
[ -n "$extensions" ] || { echo "FAIL: $print_extensions printed no extensions" >&2; exit 1; }

# "type extension" for every *.ext glob of an image/ type in the database.
globs=$(awk '
  match($0, /<mime-type type="[^"]*"/) { type = substr($0, RSTART + 17, RLENGTH - 18) }
  /<\/mime-type>/ { type = "" }
  type ~ /^image\// && match($0, /<glob pattern="\*\.[^"*?\[]*"/) {
    print type, tolower(substr($0, RSTART + 17, RLENGTH - 18))
  }' "$database")

expected=$(echo "$globs" | awk 'NR == FNR { want[$1] = 1; next } ($2 in want) { print $1 }' \
  <(echo "$extensions") - | sort -u)
actual=$(sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | sed '/^$/d' | sort)

if [ "$(echo "$actual" | sort -u)" != "$actual" ]; then
  echo "FAIL: $entry lists a MIME type twice" >&2
  exit 1
fi
if [ "$expected" != "$actual" ]; then
  echo "FAIL: the MimeType list of $entry is not that of the extensions the program reads" >&2
  diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | sed 's/^</  missing:/; s/^>/  not read by the program:/' >&2 || true
  exit 1
fi
echo "$(echo "$actual" | wc -l) MIME types, in step with $(echo "$extensions" | wc -l) extensions"
