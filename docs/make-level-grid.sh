#!/usr/bin/env bash
# Makes docs/perceptual-levels.png (the README's levels section shows it): the
# same 180 x 135 crop of a corpus photo fitted to 1000 pixels, as the fitted
# picture itself and at each --target-quality level, each with its format,
# quality, distance and the whole file's size; shown twice as large, pixel for
# pixel, so that the differences can be seen (and the PNG stays under 300 KB).
#   docs/make-level-grid.sh [PHOTO] [BUILD]
#   (PHOTO: default the corpus's Dragonfly_by_Bolly.jpg; FORMAT=jpeg by default)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
PHOTO=${1:-/work/corpus/jpeg/Dragonfly_by_Bolly.jpg}
BUILD=$(cd "${2:-$HERE/../build}" && pwd)
FORMAT=${FORMAT:-jpeg}
BATCH=$BUILD/tamblor-batch
CROP=${CROP:-180x135+480+240}
for tool in "$BATCH" convert montage; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (see scripts/packages.txt)" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp "$PHOTO" "$WORK/photo.${PHOTO##*.}"
cd "$WORK"

# kb FILE: its size in KB, rounded up.
kb() { echo "$(( ($(stat -c %s "$1") + 1023) / 1024 )) KB"; }
# tile FILE LABEL: the crop, twice as large (nearest pixel), under its label.
n=0
tile() {
  n=$((n + 1))
  convert "$1" -crop "$CROP" +repage -filter point -resize 200% "tile$n.png"
  labels+=(-label "$2" "tile$n.png")
}

labels=()
mkdir fitted
"$BATCH" --quiet --max 1000 --format png --output-dir fitted photo.*
tile fitted/photo.png "the fitted picture\nPNG, $(kb fitted/photo.png)"
for level in lossless-looking high web; do
  mkdir "$level"
  "$BATCH" --quiet --verbose --max 1000 --format "$FORMAT" --target-quality "$level" --output-dir "$level" \
    photo.* 2> "$level.log"
  out=$(ls "$level"/photo.*)
  # "photo.jpg: JPEG, quality 52, distance 1.46, 98 KB, 2.1 s" -> "JPEG, quality 52, distance 1.46"
  what=$(sed -n 's/^[^:]*: \(.* quality [0-9]*\|.* lossless\), \(distance [0-9.]*\),.*/\1, \2/p' "$level.log")
  tile "$out" "--target-quality $level\n$what, $(kb "$out")"
done
montage "${labels[@]}" -tile 2x -geometry +6+6 -font DejaVu-Sans -pointsize 13 -background white \
  -strip "$HERE/perceptual-levels.png"
echo "$HERE/perceptual-levels.png"
