#!/usr/bin/env bash
# The size rules on the photo corpus (bench/README.md has the figures):
# 1. CPU (user + sys) of --target-size 200k against a plain run at one quality,
#    every corpus JPEG to 1000 pixels, one job; runs alternate, medians of RUNS.
# 2. --optimize against the plain output at quality 80 on each baseline-coded
#    photo (a progressive source's plain output is already progressive with
#    optimised tables): every one smaller, and the median saving.
# 3. --target-size 50k, 200k and 1m at 1600 pixels: every output within its
#    target, and maximal: the plain output at the chosen quality + 1 (the same
#    fitted pixels, no search) exceeds the target. A target-size output is
#    baseline, so this runs on baseline copies of the photos (jpegtran: the same
#    coefficients, the same decoded pixels), whose plain output is baseline too;
#    the outputs for a copy and for its original must be the same bytes.
#   bench/target_bench.sh [CORPUS] [BUILD]      (RUNS=n, default 5)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CORPUS=${1:-/work/corpus}
BUILD=$(cd "${2:-$HERE/../build}" && pwd)
RUNS=${RUNS:-5}
BATCH=$BUILD/tamblor-batch
for tool in "$BATCH" /usr/bin/time identify jpegtran; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (see scripts/packages.txt)" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$CORPUS/jpeg"
PHOTOS=(*.jpg)

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# cpu ARGS...: CPU seconds (user + sys) of one run over the corpus.
cpu() {
  rm -rf "$WORK/out" && mkdir "$WORK/out"
  /usr/bin/time -f "%U %S" -o "$WORK/time" "$BATCH" --quiet --jobs 1 --max 1000 --output-dir "$WORK/out" "$@" \
    "${PHOTOS[@]}" >/dev/null
  awk '{ printf "%.3f\n", $1 + $2 }' "$WORK/time"
}

echo "== CPU: --target-size 200k against --quality 80, ${#PHOTOS[@]} photos to 1000 px, --jobs 1, $RUNS runs each"
: > "$WORK/plain" && : > "$WORK/target"
for ((run = 0; run < RUNS; run++)); do
  cpu --quality 80 >> "$WORK/plain"
  cpu --target-size 200k >> "$WORK/target"
done
plain=$(median < "$WORK/plain")
target=$(median < "$WORK/target")
echo "plain runs: $(tr '\n' ' ' < "$WORK/plain")"
echo "target runs: $(tr '\n' ' ' < "$WORK/target")"
awk -v p="$plain" -v t="$target" 'BEGIN {
  printf "median CPU: plain %.2f s, target %.2f s, ratio %.2f (target <= 1.35)\n", p, t, t / p }'

echo
echo "== --optimize at quality 80, 1000 px, baseline-coded photos"
mkdir -p "$WORK/plain-q80" "$WORK/lean-q80"
"$BATCH" --quiet --max 1000 --quality 80 --output-dir "$WORK/plain-q80" "${PHOTOS[@]}"
"$BATCH" --quiet --max 1000 --quality 80 --optimize --output-dir "$WORK/lean-q80" "${PHOTOS[@]}"
for photo in "${PHOTOS[@]}"; do
  [ "$(identify -format '%[interlace]' "$photo")" = None ] || continue
  printf '%s %d %d\n' "$photo" "$(stat -c %s "$WORK/plain-q80/$photo")" "$(stat -c %s "$WORK/lean-q80/$photo")"
done > "$WORK/optimize"
awk '{ printf "%-40s %9d %9d %6.2f %%\n", $1, $2, $3, 100 * (1 - $3 / $2) }' "$WORK/optimize"
awk '$3 >= $2 { bad++ } END { printf "%d baseline photos, %d not smaller\n", NR, bad }' "$WORK/optimize"
echo "median saving: $(awk '{ printf "%.2f\n", 100 * (1 - $3 / $2) }' "$WORK/optimize" | median) %"

echo
echo "== --target-size at 1600 px: within the target and maximal"
mkdir -p "$WORK/base"
for photo in "${PHOTOS[@]}"; do jpegtran -copy all "$photo" > "$WORK/base/$photo"; done
echo "| target | photos | within | maximal | unreachable | qualities (min/median/max) |"
echo "|---|---|---|---|---|---|"
for size in 50k 200k 1m; do
  case $size in 50k) bytes=51200 ;; 200k) bytes=204800 ;; 1m) bytes=1048576 ;; esac
  out=$WORK/t$size && mkdir -p "$out"
  "$BATCH" --quiet --verbose --max 1600 --target-size $size --output-dir "$out" "${PHOTOS[@]}" 2> "$out.err" || true
  mkdir -p "$out/base"
  (cd "$WORK/base" && "$BATCH" --quiet --max 1600 --target-size $size --output-dir "$out/base" "${PHOTOS[@]}" 2>/dev/null) || true
  within=0 maximal=0 unreachable=0
  : > "$out.q"
  for photo in "${PHOTOS[@]}"; do
    if grep -q "^$photo: failed: cannot reach" "$out.err"; then
      unreachable=$((unreachable + 1))
      [ ! -e "$out/$photo" ] || echo "FAIL: $photo: output written although unreachable"
      continue
    fi
    cmp -s "$out/$photo" "$out/base/$photo" || echo "FAIL: $photo: the baseline copy's output differs"
    q=$(sed -n "s/^$photo: quality \([0-9]*\),.*/\1/p" "$out.err")
    echo "$q" >> "$out.q"
    [ "$(stat -c %s "$out/$photo")" -le $bytes ] && within=$((within + 1)) || echo "FAIL: $photo over $size"
    if [ "$q" -eq 100 ]; then
      maximal=$((maximal + 1))
      continue
    fi
    mkdir -p "$out/next"
    (cd "$WORK/base" && "$BATCH" --quiet --max 1600 --quality $((q + 1)) --output-dir "$out/next" "$photo")
    [ "$(stat -c %s "$out/next/$photo")" -gt $bytes ] && maximal=$((maximal + 1)) || echo "FAIL: $photo quality $((q + 1)) also fits $size"
    rm -f "$out/next/$photo"
  done
  n=$(wc -l < "$out.q")
  qs=$(sort -n "$out.q" | awk '{ v[NR] = $1 } END { if (NR) printf "%s/%s/%s", v[1], v[int((NR + 1) / 2)], v[NR] }')
  echo "| $size | ${#PHOTOS[@]} | $within/$n | $maximal/$n | $unreachable | $qs |"
done
