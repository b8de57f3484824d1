#!/usr/bin/env bash
# A long list through tamblor-batch: COUNT small files (made from the corpus
# photos) fed by --files-from with --jobs 2, against a run of 100 of them.
# Memory must not grow with the list, and every input must get its output.
#   bench/soak_bench.sh [CORPUS] [BUILD]      (COUNT=n, default 10000)
# Prints the peak memory of both runs, their ratio, and the file counts.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CORPUS=${1:-/work/corpus}
BUILD=$(cd "${2:-$HERE/../build}" && pwd)
COUNT=${COUNT:-10000}
BATCH=$BUILD/tamblor-batch
TIME=/usr/bin/time
for tool in "$BATCH" "$TIME" convert; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (see scripts/packages.txt)" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Small sources: each corpus photo at 640 pixels, then copies under distinct
# names in folders of 1000, as a photo archive would hold them.
mkdir -p "$WORK/seed"
for photo in "$CORPUS"/jpeg/*.jpg; do
  convert "$photo" -resize 640x640 -quality 85 "$WORK/seed/$(basename "$photo")"
done
seeds=("$WORK"/seed/*.jpg)
mkdir -p "$WORK/in"
for ((i = 0; i < COUNT; i++)); do
  folder=$WORK/in/$((i / 1000))
  [ -d "$folder" ] || mkdir "$folder"
  cp "${seeds[i % ${#seeds[@]}]}" "$folder/photo $i.jpg"
done
(cd "$WORK/in" && find . -name '*.jpg' -print0 | sort -z) > "$WORK/all.list"
head -z -n 100 "$WORK/all.list" > "$WORK/100.list"

# run NAME LIST: prints "peak_kb outputs"
run() {
  rm -rf "$WORK/out-$1" && mkdir "$WORK/out-$1"
  (cd "$WORK/in" && "$TIME" -f "%M" -o "$WORK/time-$1" "$BATCH" --jobs 2 --max 300 --quality 80 --quiet \
    --output-dir "$WORK/out-$1" --null --files-from "$2")
  echo "$(cat "$WORK/time-$1") $(find "$WORK/out-$1" -name '*.jpg' | wc -l)"
}

read -r peak100 out100 < <(run 100 "$WORK/100.list")
read -r peakAll outAll < <(run all "$WORK/all.list")

# Every input has its output under the same relative name.
missing=0
while IFS= read -r -d '' source; do
  [ -f "$WORK/out-all/${source%.jpg}.jpg" ] || missing=$((missing + 1))
done < "$WORK/all.list"

echo "| run | files | outputs | peak MiB |"
echo "|---|---|---|---|"
echo "| 100-file list | 100 | $out100 | $((peak100 / 1024)) |"
echo "| $COUNT-file list | $COUNT | $outAll | $((peakAll / 1024)) |"
awk -v a="$peakAll" -v b="$peak100" 'BEGIN { printf "peak ratio %.3f (target <= 1.10)\n", a / b }'
echo "inputs without their output: $missing"
