#!/usr/bin/env bash
# The fast JPEG path (tamblor-batch --fast) against its floor, the exact path
# and vipsthumbnail: every corpus JPEG to 1000 pixels at quality 80.
#   bench/fast_bench.sh [CORPUS] [BUILD]      (RUNS=n, default 3)
# Prints CPU (user + sys), wall and peak memory (medians of RUNS), the ratios
# the targets are stated in, and the PSNR of each fast output against the
# exact path's output (ImageMagick's compare on the decoded pictures).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CORPUS=${1:-/work/corpus}
BUILD=$(cd "${2:-$HERE/../build}" && pwd)
RUNS=${RUNS:-3}
SIZE=1000
QUALITY=80
BATCH=$BUILD/tamblor-batch
for tool in "$BATCH" /usr/bin/time vipsthumbnail compare cc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (see scripts/packages.txt)" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cc -O2 "$HERE/floor.c" -ljpeg -o "$WORK/floor"

# measure NAME THREADS: medians "cpu wall peak_kb" over RUNS runs on a fresh copy.
measure() {
  local name=$1 threads=$2 run
  for ((run = 0; run < RUNS; run++)); do
    rm -rf "$WORK/in" "$WORK/out" && mkdir -p "$WORK/out" && cp -r "$CORPUS/jpeg" "$WORK/in"
    (
      cd "$WORK/in"
      files=(*.jpg)
      export VIPS_CONCURRENCY=$threads
      case $name in
        floor)        cmd=("$WORK/floor" $SIZE $QUALITY "$WORK/out" "${files[@]}") ;;
        scaled-floor) cmd=("$WORK/floor" --scaled $SIZE $QUALITY "$WORK/out" "${files[@]}") ;;
        exact)        cmd=("$BATCH" --jobs "$threads" --max $SIZE --quality $QUALITY --output-dir "$WORK/out" "${files[@]}") ;;
        fast)         cmd=("$BATCH" --fast --jobs "$threads" --max $SIZE --quality $QUALITY --output-dir "$WORK/out" "${files[@]}") ;;
        vips)         cmd=(vipsthumbnail --size $SIZE -o "$WORK/out/%s.jpg[Q=$QUALITY]" "${files[@]}") ;;
      esac
      /usr/bin/time -f "%U %S %e %M" -o "$WORK/time" "${cmd[@]}" >/dev/null
      awk '{ printf "%.3f %.3f %d\n", $1 + $2, $3, $4 }' "$WORK/time"
    )
  done > "$WORK/runs"
  for column in 1 2 3; do
    cut -d' ' -f$column "$WORK/runs" | sort -n | awk '{ v[NR] = $1 } END { printf "%s ", v[int((NR + 1) / 2)] }'
  done
  echo
}

declare -A cpu wall peak
for entry in "floor 1" "scaled-floor 1" "exact 1" "fast 1" "fast 2" "vips 2"; do
  read -r name threads <<< "$entry"
  read -r c w p < <(measure "$name" "$threads")
  cpu[$entry]=$c wall[$entry]=$w peak[$entry]=$p
done

echo "| run | threads | CPU s | wall s | peak MiB |"
echo "|---|---|---|---|---|"
for entry in "floor 1" "scaled-floor 1" "exact 1" "fast 1" "fast 2" "vips 2"; do
  read -r name threads <<< "$entry"
  echo "| $name | $threads | ${cpu[$entry]} | ${wall[$entry]} | $((${peak[$entry]} / 1024)) |"
done
awk -v f="${cpu[fast 1]}" -v s="${cpu[scaled-floor 1]}" -v full="${cpu[floor 1]}" \
  -v w2="${wall[fast 2]}" -v v2="${wall[vips 2]}" 'BEGIN {
  printf "fast --jobs 1 CPU / scaled floor: %.2f (target <= 1.10); / full-decode floor: %.2f\n", f / s, f / full
  printf "fast --jobs 2 wall / vipsthumbnail 2 threads: %.2f (target <= 0.55)\n", w2 / v2 }'

# Quality: each fast output against the exact output of the same photo.
mkdir -p "$WORK/exact" "$WORK/fast"
(cd "$CORPUS/jpeg" && "$BATCH" --quiet --max $SIZE --quality $QUALITY --output-dir "$WORK/exact" ./*.jpg)
(cd "$CORPUS/jpeg" && "$BATCH" --quiet --fast --max $SIZE --quality $QUALITY --output-dir "$WORK/fast" ./*.jpg)
for exact in "$WORK"/exact/*.jpg; do
  compare -metric PSNR "$exact" "$WORK/fast/$(basename "$exact")" null: 2>&1 || true
  echo
done | awk 'NF { n++; s += $1; if (min == "" || $1 < min) min = $1 }
  END { printf "PSNR fast vs exact over %d photos: mean %.1f dB, min %.1f dB (targets >= 38, >= 30)\n", n, s / n, min }'
