#!/usr/bin/env bash
# HEIC photos against their floor: Pagrim's whole conversion of PHOTOS 12-megapixel HEIC photos
# into one PDF, beside heif-convert decoding them and writing each as a quality-99 JPEG, one after
# another (libheif and libde265 both ways: the floor is the decoder's own time). Goal: Pagrim
# within 0.6 x the floor's elapsed time. Then where a photo's time goes
# (pagrim-bench-heif-stages): decode, colour conversion, JPEG encode.
#   PAGRIM_CONVERT=build/pagrim-convert bench/heic.sh
# Settings (environment, defaults in brackets):
#   PHOTOS [6]           photos in the set
#   RUNS [3]             timed runs of each command; the median is reported
#   HEIC_SOURCE []       one HEIC photo to copy PHOTOS times instead of encoding a set here (x265
#                        takes some 20 s of CPU a photo)
#   BENCH_OUT [bench/out]  everything goes to its heic/ folder; the photos are kept for the next run
# Elapsed times mean something only on an otherwise idle machine; CPU times (user and system)
# are given beside them.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PHOTOS=${PHOTOS:-6}
RUNS=${RUNS:-3}
OUT=${BENCH_OUT:-$here/out}/heic
PAGRIM=${PAGRIM_CONVERT:?PAGRIM_CONVERT names the pagrim-convert to time}
say() { printf '%s\n' "$*" >&2; }
mkdir -p "$OUT/photos" "$OUT/floor" "$OUT/runs"

# Photos: fractal plasma at 4032 x 3024 (a phone's 12 megapixels), quality 85, 4:2:0.
photos=()
for n in $(seq "$PHOTOS"); do
  f=$OUT/photos/photo-$n.heic
  if [ ! -s "$f" ]; then
    if [ -n "${HEIC_SOURCE:-}" ]; then
      cp "$HEIC_SOURCE" "$f"
    else
      convert -seed "$n" -size 4032x3024 plasma:fractal -blur 0x1 -quality 95 "$OUT/photos/source.jpg"
      heif-enc -q 85 "$OUT/photos/source.jpg" -o "$f" >/dev/null
      rm -f "$OUT/photos/source.jpg"
    fi
  fi
  photos+=("$f")
done

# The stages' timer, built beside the benchmark's other tools.
cmake -S "$here" -B "$OUT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$OUT/build" --target pagrim-bench-heif-stages >/dev/null

timed() { # LABEL COMMAND...: appends "elapsed cpu" to the file LABEL.times
  local label=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$OUT/time.txt" "$@" >/dev/null 2>"$OUT/err.txt" ||
    { say "$label failed: $(cat "$OUT/err.txt")"; exit 1; }
  tail -n 1 "$OUT/time.txt" | awk '{ printf "%s %.2f\n", $1, $2 + $3 }' >>"$OUT/$label.times"
}
floor() {
  local n=0
  for f in "$@"; do
    n=$((n + 1))
    heif-convert -q 99 "$f" "$OUT/floor/$n.jpg" >/dev/null
  done
}
export -f floor
export OUT

rm -f "$OUT"/*.times
for r in $(seq "$RUNS"); do
  timed floor bash -c 'floor "$@"' floor "${photos[@]}"
  timed pagrim "$PAGRIM" -y -q -o "$OUT/runs/photos.pdf" "${photos[@]}"
  say "  run $r done"
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
REPORT=$OUT/results.md
{
  echo "HEIC against its floor, $(date -u '+%Y-%m-%d %H:%M UTC'): $PHOTOS photos of 4032 x 3024, $RUNS runs, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
  echo
  echo "| command | median elapsed s | median CPU s |"
  echo "|---|---:|---:|"
  for label in floor pagrim; do
    printf '| %s | %s | %s |\n' "$label" "$(cut -d' ' -f1 "$OUT/$label.times" | median)" \
      "$(cut -d' ' -f2 "$OUT/$label.times" | median)"
  done
  fe=$(cut -d' ' -f1 "$OUT/floor.times" | median)
  pe=$(cut -d' ' -f1 "$OUT/pagrim.times" | median)
  fc=$(cut -d' ' -f2 "$OUT/floor.times" | median)
  pc=$(cut -d' ' -f2 "$OUT/pagrim.times" | median)
  echo
  printf 'pagrim elapsed ÷ floor elapsed: %.2f (goal ≤ 0.60)\n' "$(echo "$pe / $fe" | bc -l)"
  printf 'pagrim CPU ÷ floor CPU: %.2f; on an idle machine of %s cores that is an elapsed ratio of about %.2f\n' \
    "$(echo "$pc / $fc" | bc -l)" "$(nproc)" "$(echo "$pc / $(nproc) / $fc" | bc -l)"
  echo
  "$OUT/build/pagrim-bench-heif-stages" --reps 3 "${photos[0]}"
} | tee "$REPORT"
say "Report: $REPORT"
