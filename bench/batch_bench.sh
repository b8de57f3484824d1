#!/usr/bin/env bash
# The batch job measured against the floor and the peers: every photo of the
# corpus to a JPEG whose longer side is 1000 pixels, at quality 80.
#   bench/batch_bench.sh [CORPUS] [BUILD]      (RUNS=n to change the repetitions)
# CORPUS is a folder made by shared/bench/make-corpus.sh (jpeg/ and png/);
# BUILD the build folder that holds tamblor-batch. Prints a Markdown table:
# CPU (user + sys) per image, wall time and peak memory, each the median of
# RUNS runs, and the ratios the targets are stated in.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CORPUS=${1:-/work/corpus}
BUILD=$(cd "${2:-$HERE/../build}" && pwd)
RUNS=${RUNS:-3}
SIZE=1000
QUALITY=80
BATCH=$BUILD/tamblor-batch
TIME=/usr/bin/time
for tool in "$BATCH" "$TIME" vipsthumbnail mogrify gm cc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (see scripts/packages.txt)" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cc -O2 "$HERE/floor.c" -ljpeg -o "$WORK/floor"

# Runs one command RUNS times on a fresh copy of a corpus set; prints the
# medians "cpu_seconds wall_seconds peak_kb".
#   measure SET THREADS NAME
measure() {
  local set=$1 threads=$2 name=$3 run
  for ((run = 0; run < RUNS; run++)); do
    rm -rf "$WORK/in" "$WORK/out"
    mkdir -p "$WORK/out"
    cp -r "$CORPUS/$set" "$WORK/in"
    (
      cd "$WORK/in"
      files=(*)  # relative names: gm puts an absolute one below its output folder
      export VIPS_CONCURRENCY=$threads MAGICK_THREAD_LIMIT=$threads OMP_NUM_THREADS=$threads
      case $name in
        floor)    cmd=("$WORK/floor" $SIZE $QUALITY "$WORK/out" "${files[@]}") ;;
        tamblor)  cmd=("$BATCH" --jobs "$threads" --max $SIZE --quality $QUALITY "${files[@]}") ;;
        vips)     cmd=(vipsthumbnail --size $SIZE -o "$WORK/out/%s.jpg[Q=$QUALITY]" "${files[@]}") ;;
        magick)   cmd=(mogrify -path "$WORK/out" -resize ${SIZE}x${SIZE} -quality $QUALITY -format jpg "${files[@]}") ;;
        gm)       cmd=(gm mogrify -output-directory "$WORK/out" -resize ${SIZE}x${SIZE} -quality $QUALITY -format jpg "${files[@]}") ;;
      esac
      "$TIME" -f "%U %S %e %M" -o "$WORK/time" "${cmd[@]}" >/dev/null
      awk '{ printf "%.3f %.3f %d\n", $1 + $2, $3, $4 }' "$WORK/time"
    )
  done > "$WORK/runs"
  echo "$(median 1) $(median 2) $(median 3)"
}

# The median of one column of $WORK/runs.
median() {
  cut -d' ' -f"$1" "$WORK/runs" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

largest_pixels() {
  identify -ping -format "%w %h\n" "$CORPUS/$1"/* 2>/dev/null | awk '{ p = $1 * $2; if (p > m) m = p } END { print m }'
}

count() { ls "$CORPUS/$1" | wc -l; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "versions: libjpeg-turbo $(dpkg-query -W -f '${Version}' libjpeg62-turbo), vips $(vipsthumbnail --vips-version 2>/dev/null | head -1 | awk '{print $2}'), $(mogrify -version | head -1 | awk '{print $2, $3}'), GraphicsMagick $(gm version | head -1 | awk '{print $2}')"
echo "runs per figure: $RUNS (median)"
echo

declare -A CPU WALL MEM
for set in jpeg png; do
  [ -d "$CORPUS/$set" ] || continue
  tools=(tamblor vips magick gm)
  [ "$set" = jpeg ] && tools=(floor "${tools[@]}")
  for name in "${tools[@]}"; do
    for threads in 1 2; do
      [ "$name" = floor ] && [ "$threads" = 2 ] && continue
      read -r cpu wall mem < <(measure "$set" "$threads" "$name")
      CPU[$set,$name,$threads]=$cpu WALL[$set,$name,$threads]=$wall MEM[$set,$name,$threads]=$mem
      echo "measured $set $name x$threads: cpu $cpu s, wall $wall s, peak $mem KB" >&2
    done
  done
done

for set in jpeg png; do
  [ -d "$CORPUS/$set" ] || continue
  n=$(count "$set")
  px=$(largest_pixels "$set")
  ref=${CPU[$set,floor,1]:-${CPU[$set,tamblor,1]}}
  refname=$([ "$set" = jpeg ] && echo floor || echo tamblor)
  echo "### $set set: $n files, largest $px pixels (32-bit size $((px * 4 / 1048576)) MiB)"
  echo
  echo "| tool | threads | CPU s/image | CPU vs $refname | wall s | wall vs tamblor --jobs 2 | peak MiB | peak / 32-bit size of largest |"
  echo "|---|---|---|---|---|---|---|---|"
  for name in floor tamblor vips magick gm; do
    for threads in 1 2; do
      key=$set,$name,$threads
      [ -n "${CPU[$key]:-}" ] || continue
      awk -v name="$name" -v t="$threads" -v cpu="${CPU[$key]}" -v wall="${WALL[$key]}" -v mem="${MEM[$key]}" \
          -v n="$n" -v ref="$ref" -v ours="${WALL[$set,tamblor,2]}" -v px="$px" 'BEGIN {
        printf "| %s | %s | %.3f | %.2f | %.2f | %.2f | %.0f | %.2f |\n",
               name, t, cpu / n, cpu / ref, wall, wall / ours, mem / 1024, mem * 1024 / (px * 4) }'
    done
  done
  awk -v a="${WALL[$set,tamblor,1]}" -v b="${WALL[$set,tamblor,2]}" \
      'BEGIN { printf "\ntamblor-batch speed-up from --jobs 1 to --jobs 2 (wall): %.2f x\n\n", a / b }'
done
