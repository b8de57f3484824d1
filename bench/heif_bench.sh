#!/usr/bin/env bash
# A 12-megapixel HEIC and AVIF (made from a corpus photo with heif-enc and
# avifenc) to a JPEG whose longer side is 1000 pixels: the CPU of
# `tamblor-batch --jobs 1 --max 1000` against the formats' own command-line
# decode of the same file plus cjpeg of its output.
#   bench/heif_bench.sh [CORPUS] [BUILD]      (RUNS=n to change the repetitions)
# Peers, per format:
#   png:  heif-convert / avifdec to PNG, pngtopnm, cjpeg (the decoders write
#         no netpbm, and cjpeg reads no PNG)
#   y4m:  heif-convert / avifdec to Y4M (the decode alone: no YUV to RGB, no
#         PNG compression), the floor of any decoding; for the AVIF also
#         heif-convert's (libheif, the library the reader uses)
# Prints a Markdown table: CPU (user + sys), each the median of RUNS runs,
# and tamblor-batch's CPU over each peer's.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CORPUS=${1:-/work/corpus}
BUILD=$(cd "${2:-$HERE/../build}" && pwd)
RUNS=${RUNS:-3}
SIZE=1000
QUALITY=80
BATCH=$BUILD/tamblor-batch
TIME=/usr/bin/time
PHOTO=${PHOTO:-$CORPUS/jpeg/Dragonfly_by_Bolly.jpg}
for tool in "$BATCH" "$TIME" heif-enc heif-convert avifenc avifdec cjpeg pngtopnm convert; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (see scripts/packages.txt)" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The 12-megapixel sources: 4000 x 3000, HEIC at heif-enc's default quality
# (x265), AVIF at avifenc's default quantizers, 4:2:0 like a phone's.
convert "$PHOTO" -resize 4000x3000! -quality 95 "$WORK/source.jpg"
heif-enc -q 50 -o "$WORK/photo.heic" "$WORK/source.jpg" >/dev/null
avifenc -j 2 -s 8 -y 420 "$WORK/source.jpg" "$WORK/photo.avif" >/dev/null

# Runs one command RUNS times; prints the median CPU seconds (user + sys).
#   measure NAME FILE
measure() {
  local name=$1 file=$2 run
  for ((run = 0; run < RUNS; run++)); do
    rm -rf "$WORK/run"
    mkdir -p "$WORK/run"
    cp "$WORK/$file" "$WORK/run/"
    (
      cd "$WORK/run"
      decoder=$([ "${file##*.}" = heic ] && echo heif-convert || echo avifdec)
      case $name in
        tamblor) cmd=("$BATCH" --jobs 1 --max $SIZE --quality $QUALITY "$file") ;;
        png)     cmd=(sh -c "$decoder $file out.png >/dev/null && pngtopnm out.png | cjpeg -quality $QUALITY > out.jpg") ;;
        y4m)     cmd=(sh -c "$decoder $file out.y4m >/dev/null") ;;
        heif-y4m) cmd=(sh -c "heif-convert $file out.y4m >/dev/null") ;;
      esac
      "$TIME" -f "%U %S" -o "$WORK/time" "${cmd[@]}" >/dev/null
      awk '{ printf "%.3f\n", $1 + $2 }' "$WORK/time"
    )
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "versions: libheif $(dpkg-query -W -f '${Version}' libheif1), libde265 $(dpkg-query -W -f '${Version}' libde265-0), libaom $(dpkg-query -W -f '${Version}' libaom3), dav1d $(dpkg-query -W -f '${Version}' libdav1d6), libavif $(dpkg-query -W -f '${Version}' libavif15), libjpeg-turbo $(dpkg-query -W -f '${Version}' libjpeg62-turbo)"
echo "source: $(basename "$PHOTO") at 4000 x 3000; HEIC $(stat -c %s "$WORK/photo.heic") bytes, AVIF $(stat -c %s "$WORK/photo.avif") bytes"
echo "runs per figure: $RUNS (median), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| file | tamblor-batch CPU s | peer | peer CPU s | tamblor / peer |"
echo "|---|---|---|---|---|"
for file in photo.heic photo.avif; do
  ours=$(measure tamblor "$file")
  peers=(png y4m)
  [ "$file" = photo.avif ] && peers+=(heif-y4m)
  for peer in "${peers[@]}"; do
    theirs=$(measure "$peer" "$file")
    decoder=$([ "$file" = photo.heic ] && echo heif-convert || echo avifdec)
    case $peer in
      png) label="$decoder to PNG + pngtopnm + cjpeg" ;;
      y4m) label="$decoder to Y4M (decode only)" ;;
      heif-y4m) label="heif-convert to Y4M (decode only)" ;;
    esac
    awk -v f="$file" -v o="$ours" -v p="$label" -v t="$theirs" \
        'BEGIN { printf "| %s | %.3f | %s | %.3f | %.2f |\n", f, o, p, t, o / t }'
  done
done
