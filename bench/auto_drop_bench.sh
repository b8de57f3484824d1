#!/usr/bin/env bash
# A drop of 500 files on the window with "AUTO" on (auto_drop_bench, offscreen)
# against `tamblor-batch --jobs 1` on the same files: longer side 1000 pixels,
# quality 80.
#   bench/auto_drop_bench.sh [BUILD]      (RUNS=n, default 3; FILES=n, default 500)
# BUILD is the build folder holding tamblor-batch and bench/auto_drop_bench.
# The inputs are made with ImageMagick from photos of $TAMBLOR_CORPUS/jpeg
# (default /work/corpus): three JPEGs and two PNGs of 2 to 4 megapixels,
# repeated to FILES files. Each run gets a fresh folder of hard links to them,
# so the outputs of one run never meet another's. Prints each run's figures and
# the medians; the ratios are window / batch, paired per run (same load).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$HERE/../build}" && pwd)
CORPUS=${TAMBLOR_CORPUS:-/work/corpus}
RUNS=${RUNS:-3}
FILES=${FILES:-500}
SIZE=1000
QUALITY=80
BATCH=$BUILD/tamblor-batch
WINDOW=$BUILD/bench/auto_drop_bench
TIME=/usr/bin/time
for tool in "$BATCH" "$WINDOW" "$TIME" convert; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The distinct sources: name, corpus photo, pixel count.
mkdir -p "$WORK/src" "$WORK/set"
make_source() {
  local out=$1 photo=$2 pixels=$3
  convert "$CORPUS/jpeg/$photo" -resize "${pixels}@" -quality 90 "$WORK/src/$out"
}
make_source a.jpg Bridge_by_Sander_Klootwijk.jpg 4000000
make_source b.jpg Dragonfly_by_Bolly.jpg 3000000
make_source c.jpg Wine_by_Jakkub_Mede.jpg 2000000
make_source d.png enl-Peaks.jpg 3000000
make_source e.png sunset_by_Aitzol_Berasategi.jpg 2000000
sources=(a.jpg b.jpg c.jpg d.png e.png)
echo "sources:"
for s in "${sources[@]}"; do
  identify -format "  $s %w x %h, %b\n" "$WORK/src/$s"
done
for ((i = 0; i < FILES; i++)); do
  s=${sources[$((i % ${#sources[@]}))]}
  printf -v name 'f%03d-%s' "$i" "$s"
  cp "$WORK/src/$s" "$WORK/set/$name"
done
cat "$WORK/set"/* >/dev/null  # in the page cache before the first run

fresh_copy() {
  rm -rf "$WORK/run"
  cp -al "$WORK/set" "$WORK/run"
}

outputs() { find "$WORK/run" -newer "$WORK/stamp" -type f | wc -l; }

declare -a W_CPU W_WALL W_PEAK B_CPU B_WALL B_PEAK R_CPU R_WALL
for ((run = 0; run < RUNS; run++)); do
  fresh_copy
  touch "$WORK/stamp"; sleep 1
  QT_QPA_PLATFORM=offscreen HOME="$WORK" XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config" \
    "$WINDOW" "$WORK/run" $SIZE $QUALITY >"$WORK/window.txt"
  get() { awk -v k="$1" '$1 == k { print $2 }' "$WORK/window.txt"; }
  [[ $(get changes_count_up_and_back) == 1 && $(get paints_count_up_and_back) == 1 ]] ||
    { echo "the bar did not count 1..$FILES and back to 0" >&2; cat "$WORK/window.txt" >&2; exit 1; }
  w_out=$(outputs)
  W_CPU[run]=$(get cpu_s); W_WALL[run]=$(get wall_s); W_PEAK[run]=$(get maxrss_kb)
  echo "run $((run + 1)) window: $(tr '\n' ' ' <"$WORK/window.txt")outputs $w_out"

  fresh_copy
  touch "$WORK/stamp"; sleep 1
  (cd "$WORK/run" && "$TIME" -f '%e %U %S %M' -o "$WORK/batch.txt" \
    "$BATCH" --jobs 1 --max $SIZE --quality $QUALITY * >/dev/null)
  b_out=$(outputs)
  read -r b_wall b_user b_sys b_peak <"$WORK/batch.txt"
  B_CPU[run]=$(echo "$b_user + $b_sys" | bc -l); B_WALL[run]=$b_wall; B_PEAK[run]=$b_peak
  echo "run $((run + 1)) batch: wall_s $b_wall user_s $b_user sys_s $b_sys maxrss_kb $b_peak outputs $b_out"
  [[ $w_out == "$b_out" ]] || { echo "outputs differ: window $w_out, batch $b_out" >&2; exit 1; }
  R_CPU[run]=$(echo "${W_CPU[run]} / ${B_CPU[run]}" | bc -l)
  R_WALL[run]=$(echo "${W_WALL[run]} / ${B_WALL[run]}" | bc -l)
  printf 'run %d ratio: cpu %.3f wall %.3f\n' $((run + 1)) "${R_CPU[run]}" "${R_WALL[run]}"
done
rm -rf "$WORK/run"

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo
echo "medians of $RUNS runs, $FILES files:"
printf 'window drop:  cpu %.2f s  wall %.2f s  peak %d MiB\n' \
  "$(median "${W_CPU[@]}")" "$(median "${W_WALL[@]}")" $(($(median "${W_PEAK[@]}") / 1024))
printf 'batch -j 1:   cpu %.2f s  wall %.2f s  peak %d MiB\n' \
  "$(median "${B_CPU[@]}")" "$(median "${B_WALL[@]}")" $(($(median "${B_PEAK[@]}") / 1024))
printf 'window / batch (median of paired ratios): cpu %.3f  wall %.3f\n' \
  "$(median "${R_CPU[@]}")" "$(median "${R_WALL[@]}")"
