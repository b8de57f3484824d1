#!/usr/bin/env bash
# The output formats on the photo corpus, every photo fitted to 1000 pixels
# (bench/README.md has the figures). Quality is scored with SSIMULACRA
# (ssimulacra_main of libjxl-devtools; 0 is identical, lower is better) against
# the fitted picture, which the program writes as a lossless PNG first.
# (a) Each writer against its format's own tool encoding that same PNG with the
#     same settings (cwebp -q Q; avifenc -y 420 --cicp 1/13/6 with the
#     quantizer of Q; cjxl -q Q): our bytes at quality 80 over the tool's bytes
#     at our score, the tool swept over qualities 75, 80, 85 and its bytes
#     interpolated (log bytes linear in the score). PNG, lossless: our bytes
#     over optipng's (-o2) from the same pixels given as a PPM.
# (b) CPU (user + sys) of tamblor-batch --fast --jobs 1 --format F against
#     vipsthumbnail --size 1000 -o '%s.F[Q=80]' with VIPS_CONCURRENCY=1, every
#     corpus JPEG to 1000 pixels at quality 80; runs alternate, medians of RUNS.
# (c) Bytes at equal SSIMULACRA against our JPEG at quality 80: each format
#     swept over its quality, its bytes interpolated at the JPEG's score per
#     photo; medians and ranges of the ratios.
#   bench/formats_bench.sh [CORPUS] [BUILD]    (RUNS=n, default 3; PARTS=abc)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CORPUS=${1:-/work/corpus}
BUILD=$(cd "${2:-$HERE/../build}" && pwd)
RUNS=${RUNS:-3}
PARTS=${PARTS:-abc}
BATCH=$BUILD/tamblor-batch
for tool in "$BATCH" /usr/bin/time ssimulacra_main cwebp dwebp avifenc avifdec cjxl djxl optipng vipsthumbnail; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (bench/README.md lists the tools)" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$CORPUS/jpeg"
PHOTOS=(*.jpg)
NAMES=("${PHOTOS[@]%.jpg}")

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# stats: "median (min-max)" of the numbers on standard input.
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f (%.3f-%.3f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

# score FITTED FILE: SSIMULACRA of FILE (decoded by its format's own decoder) against FITTED.
score() {
  local decoded=$WORK/decoded.png
  case "$2" in
    *.webp) dwebp -quiet "$2" -o "$decoded" ;;
    *.avif) avifdec -d 8 "$2" "$decoded" >/dev/null ;;
    *.jxl) djxl "$2" "$decoded" --bits_per_sample=8 >/dev/null 2>&1 ;;
    *) decoded=$2 ;;  # JPEG and PNG: ssimulacra_main reads them itself (JPEG as djpeg does)
  esac
  ssimulacra_main "$1" "$decoded" 2>/dev/null
}

# at_score TARGET: "bytes" interpolated from the lines "quality bytes score" on
# standard input (log bytes linear in the score between the two neighbouring
# qualities whose scores enclose TARGET, else from the nearest two); a second
# field "x" when TARGET lies outside the swept scores.
at_score() {
  sort -n | awk -v t="$1" '
    { q[NR] = $1; b[NR] = log($2); s[NR] = $3 }
    END {
      i = 0
      for (k = 1; k < NR; k++) if ((s[k] - t) * (s[k + 1] - t) <= 0) { i = k; break }
      out = ""
      if (i == 0) { out = " x"; i = (t > s[1]) ? 1 : NR - 1 }
      d = s[i + 1] - s[i]
      f = d == 0 ? 0 : (t - s[i]) / d
      printf "%.0f%s\n", exp(b[i] + f * (b[i + 1] - b[i])), out
    }'
}

# ours FORMAT QUALITY DIR: the fitted PNGs in FORMAT at QUALITY, into DIR.
ours() {
  rm -rf "$3" && mkdir -p "$3"
  (cd "$WORK/fit" && "$BATCH" --quiet --jobs 1 --max 0 --quality "$2" --format "$1" --output-dir "$3" "${NAMES[@]/%/.png}")
}

echo "== the fitted pictures: ${#PHOTOS[@]} photos to 1000 px, as lossless PNG"
mkdir -p "$WORK/fit"
"$BATCH" --quiet --max 1000 --format png --effort 1 --output-dir "$WORK/fit" "${PHOTOS[@]}"

if [[ $PARTS == *a* ]]; then
  echo
  echo "== (a) bytes at equal SSIMULACRA against the format's own tool, quality 80"
  for format in webp avif jxl; do
    ours "$format" 80 "$WORK/ours"
    : > "$WORK/ratios"
    identical=0 outside=0
    for name in "${NAMES[@]}"; do
      fitted=$WORK/fit/$name.png mine=$WORK/ours/$name.$format
      target=$(score "$fitted" "$mine")
      : > "$WORK/sweep"
      for q in 75 80 85; do
        tool=$WORK/tool.$format
        case $format in
          webp) cwebp -quiet -q "$q" "$fitted" -o "$tool" ;;
          avif)
            aq=$(((100 - q) * 63 / 100 + ((100 - q) * 63 % 100 >= 50)))
            avifenc -y 420 --min "$aq" --max "$aq" --minalpha "$aq" --maxalpha "$aq" --cicp 1/13/6 \
              "$fitted" "$tool" >/dev/null ;;
          jxl) cjxl -q "$q" "$fitted" "$tool" >/dev/null 2>&1 ;;
        esac
        [ "$q" = 80 ] && cmp -s "$tool" "$mine" && identical=$((identical + 1))
        echo "$q $(stat -c %s "$tool") $(score "$fitted" "$tool")" >> "$WORK/sweep"
      done
      read -r bytes flag < <(at_score "$target" < "$WORK/sweep") || true
      [ -n "${flag:-}" ] && outside=$((outside + 1))
      awk -v m="$(stat -c %s "$mine")" -v t="$bytes" 'BEGIN { printf "%.4f\n", m / t }' >> "$WORK/ratios"
    done
    printf '%-5s ours / tool at our score: median (min-max) %s; byte-identical at quality 80: %d/%d; outside the sweep: %d\n' \
      "$format" "$(stats < "$WORK/ratios")" "$identical" "${#NAMES[@]}" "$outside"
  done
  : > "$WORK/ratios"
  ours png 0 "$WORK/ours"
  for name in "${NAMES[@]}"; do
    fitted=$WORK/fit/$name.png
    # The same pixels as a PPM (the fitted pictures are opaque), for optipng to make its own PNG.
    pngtopnm "$fitted" > "$WORK/pixels.ppm"
    rm -f "$WORK/pixels.png"
    optipng -quiet -o2 "$WORK/pixels.ppm" -out "$WORK/pixels.png"
    awk -v m="$(stat -c %s "$WORK/ours/$name.png")" -v t="$(stat -c %s "$WORK/pixels.png")" \
      'BEGIN { printf "%.4f\n", m / t }' >> "$WORK/ratios"
  done
  printf '%-5s ours (default effort) / optipng -o2: median (min-max) %s\n' png "$(stats < "$WORK/ratios")"
fi

if [[ $PARTS == *b* ]]; then
  echo
  echo "== (b) CPU (user + sys): tamblor-batch --fast --jobs 1 against vipsthumbnail, one thread, $RUNS runs each"
  # cpu FILE COMMAND...: appends the CPU seconds of one run over the corpus to FILE.
  cpu() {
    local file=$1
    shift
    rm -rf "$WORK/out" && mkdir "$WORK/out"
    VIPS_CONCURRENCY=1 /usr/bin/time -f "%U %S" -o "$WORK/time" "$@" >/dev/null
    awk '{ printf "%.3f\n", $1 + $2 }' "$WORK/time" >> "$file"
  }
  for choice in webp avif jxl png png:6 jpeg; do
    format=${choice%%:*} effort=${choice#*:}
    [ "$effort" = "$choice" ] && effort=
    : > "$WORK/ours.cpu" && : > "$WORK/vips.cpu"
    for ((run = 0; run < RUNS; run++)); do
      cpu "$WORK/ours.cpu" "$BATCH" --quiet --jobs 1 --fast --max 1000 --quality 80 --format "$format" \
        ${effort:+--effort "$effort"} --output-dir "$WORK/out" "${PHOTOS[@]}"
      ext=$format
      [ "$ext" = jpeg ] && ext=jpg
      option="[Q=80]"
      [ "$format" = png ] && option="[compression=${effort:-9}]"
      cpu "$WORK/vips.cpu" vipsthumbnail --size 1000 -o "$WORK/out/%s.$ext$option" "${PHOTOS[@]}"
    done
    o=$(median < "$WORK/ours.cpu") v=$(median < "$WORK/vips.cpu")
    printf '%-8s tamblor-batch %6.2f s (%s)  vipsthumbnail %6.2f s (%s)  ratio %.2f\n' "$choice" "$o" \
      "$(tr '\n' ' ' < "$WORK/ours.cpu" | sed 's/ $//')" "$v" "$(tr '\n' ' ' < "$WORK/vips.cpu" | sed 's/ $//')" \
      "$(awk -v a="$o" -v b="$v" 'BEGIN { print a / b }')"
  done
fi

if [[ $PARTS == *c* ]]; then
  echo
  echo "== (c) bytes at equal SSIMULACRA against our JPEG at quality 80"
  ours jpeg 80 "$WORK/jpeg"
  for name in "${NAMES[@]}"; do
    echo "$name $(stat -c %s "$WORK/jpeg/$name.jpg") $(score "$WORK/fit/$name.png" "$WORK/jpeg/$name.jpg")"
  done > "$WORK/jpeg.scores"
  for choice in "webp:60 72 82 90 96" "avif:30 45 60 72 84" "jxl:40 55 68 80 90" "jpeg:60 70 80 88 94"; do
    format=${choice%%:*}
    read -r -a qualities <<< "${choice#*:}"
    for q in "${qualities[@]}"; do
      ours "$format" "$q" "$WORK/sweep-$format-$q"
    done
    : > "$WORK/ratios"
    outside=0
    ext=$format
    [ "$ext" = jpeg ] && ext=jpg
    while read -r name jbytes jscore; do
      for q in "${qualities[@]}"; do
        file=$WORK/sweep-$format-$q/$name.$ext
        echo "$q $(stat -c %s "$file") $(score "$WORK/fit/$name.png" "$file")"
      done > "$WORK/sweep"
      read -r bytes flag < <(at_score "$jscore" < "$WORK/sweep") || true
      [ -n "${flag:-}" ] && outside=$((outside + 1))
      awk -v m="$bytes" -v j="$jbytes" 'BEGIN { printf "%.4f\n", m / j }' >> "$WORK/ratios"
      printf '  %-40s %-5s %s\n' "$name" "$format" "$(tail -1 "$WORK/ratios")"
    done < "$WORK/jpeg.scores"
    printf '%-5s bytes / our JPEG q80 at its score: median (min-max) %s; outside the sweep: %d\n' \
      "$format" "$(stats < "$WORK/ratios")" "$outside"
  done
  : > "$WORK/ratios"
  ours png 0 "$WORK/png"
  for name in "${NAMES[@]}"; do
    awk -v m="$(stat -c %s "$WORK/png/$name.png")" -v j="$(stat -c %s "$WORK/jpeg/$name.jpg")" \
      'BEGIN { printf "%.4f\n", m / j }' >> "$WORK/ratios"
  done
  printf '%-5s (lossless) bytes / our JPEG q80: median (min-max) %s\n' png "$(stats < "$WORK/ratios")"
fi
