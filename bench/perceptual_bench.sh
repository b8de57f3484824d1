#!/usr/bin/env bash
# The perceptual target on the photo corpus (bench/README.md has the figures):
# 1. Photos x levels x formats: every output's distance, measured on its own
#    by butteraugli_main on the output as the format's reference decoder gives
#    it against the fitted picture written as PNG, is at most the level's
#    distance; and the output at quality - 1 (the same fitted pixels, no
#    search) is above it: the choice is minimal. With the CPU per photo of
#    each search and the median bytes against plain JPEG at quality 80.
# 2. --format smallest at "high": the written file is no larger than each
#    single-format search's result, and a PNG with alpha never becomes a JPEG.
# 3. A --target-size that conflicts with --target-quality: a reason naming
#    both numbers, no file, exit 1.
# 4. --jobs 2 gives the same bytes as --jobs 1.
#   bench/perceptual_bench.sh [CORPUS] [BUILD]
#   PHOTOS="a.jpg b.jpg" to take some of the corpus JPEGs; LEVELS, FORMATS to narrow.
# The whole corpus takes hours on one core (each search makes up to 8
# comparisons of about 0.3 s at 1000 pixels, and part 1 checks each output
# twice with butteraugli_main); bench/README.md says which photos it ran on.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CORPUS=${1:-/work/corpus}
BUILD=$(cd "${2:-$HERE/../build}" && pwd)
BATCH=$BUILD/tamblor-batch
LEVELS=${LEVELS:-lossless-looking high web}
FORMATS=${FORMATS:-jpeg webp avif jxl}
for tool in "$BATCH" /usr/bin/time butteraugli_main djpeg dwebp avifdec djxl convert identify; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (see scripts/packages.txt)" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$CORPUS/jpeg"
if [ -n "${PHOTOS:-}" ]; then read -r -a PHOTOS <<< "$PHOTOS"; else PHOTOS=(*.jpg); fi
# Part 4 runs the whole search twice: the first three photos are enough to see a difference.
JOBS_PHOTOS=("${PHOTOS[@]:0:3}")

# cpu_per_photo TIMEFILE: user + system seconds over the photos (the last line:
# time puts "Command exited with non-zero status" above it when a file failed).
cpu_per_photo() { tail -1 "$1" | awk -v n="${#PHOTOS[@]}" '{ printf "%.2f", ($1 + $2) / n }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
distance_of() { case $1 in lossless-looking) echo 1.0 ;; high) echo 1.5 ;; web) echo 2.5 ;; *) echo "$1" ;; esac; }
extension_of() { case $1 in jpeg) echo jpg ;; *) echo "$1" ;; esac; }

# decoded FILE: the file as its format's reference decoder gives it, as PNG or PPM.
decoded() {
  local file=$1 out=$WORK/decoded
  case $file in
    *.jpg) djpeg -outfile "$out.ppm" "$file" && echo "$out.ppm" ;;
    *.webp) dwebp -quiet "$file" -o "$out.png" && echo "$out.png" ;;
    *.avif) avifdec "$file" "$out.png" >/dev/null && echo "$out.png" ;;
    *.jxl) djxl "$file" "$out.png" 2>/dev/null && echo "$out.png" ;;
    *.png) echo "$file" ;;
  esac
}
# distance REFERENCE FILE: the 3-norm butteraugli_main prints.
distance() { butteraugli_main "$1" "$(decoded "$2")" 2>/dev/null | sed -n 's/^3-norm: //p'; }

echo "== the fitted pictures (${#PHOTOS[@]} photos, 1000 px) as PNG, and plain JPEG at quality 80"
echo "photos: ${PHOTOS[*]}"
mkdir -p "$WORK/fitted" "$WORK/q80"
"$BATCH" --quiet --max 1000 --format png --output-dir "$WORK/fitted" "${PHOTOS[@]}"
"$BATCH" --quiet --max 1000 --quality 80 --output-dir "$WORK/q80" "${PHOTOS[@]}"

echo
echo "== 1. every output within the level's distance, and minimal"
echo "| level | format | photos | within D | minimal | lossless | qualities (min/median/max) | median bytes / JPEG q80 | CPU s per photo |"
echo "|---|---|---|---|---|---|---|---|---|"
for level in $LEVELS; do
  D=$(distance_of "$level")
  for format in $FORMATS; do
    ext=$(extension_of "$format")
    out=$WORK/$level/$format && mkdir -p "$out/prev"
    /usr/bin/time -f "%U %S" -o "$out.time" "$BATCH" --quiet --verbose --jobs 1 --max 1000 --format "$format" \
      --target-quality "$level" --output-dir "$out" "${PHOTOS[@]}" 2> "$out.err" || true
    within=0 minimal=0 lossless=0 n=0
    : > "$out.q" && : > "$out.ratio"
    for photo in "${PHOTOS[@]}"; do
      base=${photo%.*}
      file=$out/$base.$ext
      [ -e "$file" ] || { echo "FAIL: $level $format $photo: no output ($(grep -F "$photo:" "$out.err" | head -1))"; continue; }
      n=$((n + 1))
      ref=$WORK/fitted/$base.png
      d=$(distance "$ref" "$file")
      awk -v d="$d" -v D="$D" 'BEGIN { exit !(d <= D) }' && within=$((within + 1)) ||
        echo "FAIL: $level $format $photo: distance $d over $D"
      awk -v a="$(stat -c %s "$file")" -v b="$(stat -c %s "$WORK/q80/$base.jpg")" 'BEGIN { print a / b }' >> "$out.ratio"
      line=$(grep -F "$photo: " "$out.err" | head -1)
      if [[ $line == *lossless* ]]; then
        lossless=$((lossless + 1)) minimal=$((minimal + 1))
        continue
      fi
      q=$(sed -n 's/.* quality \([0-9]*\),.*/\1/p' <<< "$line")
      echo "$q" >> "$out.q"
      if [ "$q" -eq 1 ]; then minimal=$((minimal + 1)); continue; fi
      "$BATCH" --quiet --max 1000 --format "$format" --quality $((q - 1)) --output-dir "$out/prev" "$photo"
      d1=$(distance "$ref" "$out/prev/$base.$ext")
      awk -v d="$d1" -v D="$D" 'BEGIN { exit !(d > D) }' && minimal=$((minimal + 1)) ||
        echo "FAIL: $level $format $photo: quality $((q - 1)) also within $D ($d1)"
      rm -f "$out/prev/$base.$ext"
    done
    qs=$(sort -n "$out.q" | awk '{ v[NR] = $1 } END { if (NR) printf "%s/%s/%s", v[1], v[int((NR + 1) / 2)], v[NR] }')
    cpu=$(cpu_per_photo "$out.time")
    echo "| $level | $format | ${#PHOTOS[@]} | $within/$n | $minimal/$n | $lossless | $qs | $(median < "$out.ratio") | $cpu |"
  done
done

echo
echo "== 2. --format smallest at high: no larger than any single-format result"
out=$WORK/smallest && mkdir -p "$out"
/usr/bin/time -f "%U %S" -o "$out.time" "$BATCH" --quiet --verbose --jobs 1 --max 1000 --format smallest \
  --target-quality high --output-dir "$out" "${PHOTOS[@]}" 2> "$out.err" || true
larger=0
for photo in "${PHOTOS[@]}"; do
  base=${photo%.*}
  written=$(ls "$out/$base".* 2>/dev/null | head -1)
  [ -n "$written" ] || { echo "FAIL: smallest $photo: no output"; larger=$((larger + 1)); continue; }
  size=$(stat -c %s "$written")
  sizes=""
  for format in $FORMATS; do
    single=$WORK/high/$format/$base.$(extension_of "$format")
    [ -e "$single" ] || continue
    sizes="$sizes $format $(stat -c %s "$single")"
    [ "$size" -le "$(stat -c %s "$single")" ] || { echo "FAIL: smallest $photo: $size > $format"; larger=$((larger + 1)); }
  done
  echo "$photo: ${written##*.} $size ($sizes )"
done
echo "photos: ${#PHOTOS[@]}, larger than a single-format result: $larger;" \
  "CPU s per photo: $(cpu_per_photo "$out.time")"
echo "formats chosen: $(for p in "${PHOTOS[@]}"; do ls "$out/${p%.*}".* 2>/dev/null | sed 's/.*\.//'; done | sort | uniq -c | tr '\n' ' ')"

# A PNG with alpha: the first photo fitted, with a soft round hole in the middle.
mkdir -p "$WORK/alpha/out"
read -r w h < <(identify -format "%w %h\n" "$WORK/fitted/${PHOTOS[0]%.*}.png")
convert "$WORK/fitted/${PHOTOS[0]%.*}.png" \( +clone -fill white -colorize 100 -fill black \
  -draw "circle $((w / 2)),$((h / 2)) $((w / 2)),$((h / 5))" -blur 0x8 \) -alpha off -compose copy_opacity \
  -composite -strip "$WORK/alpha/holed.png"
"$BATCH" --quiet --verbose --max 1000 --format smallest --target-quality high --output-dir "$WORK/alpha/out" \
  "$WORK/alpha/holed.png" 2> "$WORK/alpha.err" || true
written=$(ls "$WORK/alpha/out/" | head -1)
echo "PNG with alpha: written as ${written##*.} ($(cat "$WORK/alpha.err"))"
[[ $written != *.jpg ]] || echo "FAIL: a PNG with alpha became a JPEG"

echo
echo "== 3. --target-size that conflicts with --target-quality"
mkdir -p "$WORK/conflict"
status=0
"$BATCH" --max 1000 --target-size 20k --target-quality lossless-looking --output-dir "$WORK/conflict" \
  "${PHOTOS[0]}" > /dev/null 2> "$WORK/conflict.err" || status=$?
echo "exit $status, files written: $(ls "$WORK/conflict" | wc -l), stderr: $(cat "$WORK/conflict.err")"

echo
echo "== 4. --jobs 2 against --jobs 1 (--format smallest --target-quality web, ${#JOBS_PHOTOS[@]} photos)"
mkdir -p "$WORK/j1" "$WORK/j2"
"$BATCH" --quiet --jobs 1 --max 1000 --format smallest --target-quality web --output-dir "$WORK/j1" "${JOBS_PHOTOS[@]}"
"$BATCH" --quiet --jobs 2 --max 1000 --format smallest --target-quality web --output-dir "$WORK/j2" "${JOBS_PHOTOS[@]}"
if diff -r "$WORK/j1" "$WORK/j2" >/dev/null; then
  echo "the same $(ls "$WORK/j1" | wc -l) files, byte for byte"
else
  echo "FAIL: --jobs 2 differs from --jobs 1"
fi
