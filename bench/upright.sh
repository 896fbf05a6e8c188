#!/usr/bin/env bash
# Scans turned and tilted, made upright and straight: --rotate-pages --deskew on pages of prose
# (bench/ocr-prose.txt, typeset as bench/ocr.sh does) scanned at 300 dpi, each then turned by 0,
# 90, 180 or 270 degrees and tilted by -7 to +7 degrees, with noise.
#   PAGRIM_CONVERT=build/pagrim-convert bench/upright.sh
# Settings (environment, defaults in brackets):
#   PAGES [40]           pages in the set
#   RUNS [1]             timed runs of each command; the median is reported
#   BENCH_OUT [bench/out]  everything goes to its upright/ folder
# Needs groff, ghostscript, poppler-utils, qpdf, ImageMagick (convert), tesseract (its --psm 0
# checks that each output page is upright), python3.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PAGES=${PAGES:-40}
RUNS=${RUNS:-1}
OUT=${BENCH_OUT:-$here/out}/upright
PAGRIM=${PAGRIM_CONVERT:?PAGRIM_CONVERT names the pagrim-convert to time}
say() { printf '%s\n' "$*" >&2; }

rm -rf "$OUT"
mkdir -p "$OUT/source" "$OUT/straight" "$OUT/turned" "$OUT/runs" "$OUT/check"

# The source pages: the prose typeset as often as the set needs.
copies=$((PAGES / 2 + 2)) # under 2 pages a copy
for _ in $(seq "$copies"); do
  cat "$here/ocr-prose.txt"
  printf '\n'
done >"$OUT/all.txt"
{
  printf '.pl 11i\n.ll 6.5i\n.po 1i\n.ps 11\n.vs 14p\n.nh\n.ad l\n.kern 0\n'
  printf '.de NP\n'"'"'bp\n'"'"'sp 0.5i\n..\n.wh -1i NP\n.sp 0.5i\n'
  cat "$OUT/all.txt"
} | groff -Tps -P-pletter >"$OUT/source.ps"
ps2pdf -sPAPERSIZE=letter "$OUT/source.ps" "$OUT/source.pdf"
pdftoppm -r 300 -gray -png -l "$PAGES" "$OUT/source.pdf" "$OUT/source/page"
mapfile -t sources < <(ls "$OUT"/source/page-*.png | sort -V)
# The truth of each page: what pdftotext reads from the typeset source.
pdftotext -l "$PAGES" "$OUT/source.pdf" "$OUT/truth.txt"

# The same noise on both sets; the turned set is then turned and tilted (ImageMagick rotates
# clockwise; the canvas grows to hold the tilted page, filled white).
straight=()
turned=()
printf 'page turn skew\n' >"$OUT/angles.txt"
for i in "${!sources[@]}"; do
  n=$(printf '%02d' $((i + 1)))
  turn=$(((i % 4) * 90))
  skew=$(python3 -c "print(f'{-7 + 14 * $i / max(1, $PAGES - 1):.2f}')")
  convert "${sources[$i]}" -seed "$i" -attenuate 0.4 +noise Gaussian -colorspace Gray \
    -density 300 -units PixelsPerInch "$OUT/straight/page-$n.png"
  convert "$OUT/straight/page-$n.png" -background white -rotate "$skew" -rotate "$turn" +repage \
    -density 300 -units PixelsPerInch "$OUT/turned/page-$n.png"
  straight+=("$OUT/straight/page-$n.png")
  turned+=("$OUT/turned/page-$n.png")
  printf '%s %s %s\n' "$n" "$turn" "$skew" >>"$OUT/angles.txt"
done
say "Made ${#turned[@]} pages: turned 0/90/180/270, tilted -7 to +7 degrees, noise"

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# time_run NAME ARGS...: runs pagrim-convert RUNS times into runs/NAME.pdf; prints the median
# wall clock and the median processor time (user + system), in seconds. On a shared machine the
# processor time is the steadier measure of what the options cost.
time_run() {
  local name=$1 wall="" cpu=""
  shift
  for _ in $(seq "$RUNS"); do
    rm -f "$OUT/runs/$name.pdf"
    /usr/bin/time -f '%e %U %S' -o "$OUT/time.txt" "$PAGRIM" -y -q --page-size image-resolution \
      -o "$OUT/runs/$name.pdf" "$@" >"$OUT/runs/$name.log" 2>&1 || { say "$name failed"; exit 1; }
    read -r e u s < <(tail -n 1 "$OUT/time.txt")
    wall+="$e "
    cpu+="$(echo "$u + $s" | bc -l) "
  done
  echo "$(echo "$wall" | median) $(echo "$cpu" | median)"
}

t_ocr=$(time_run straight-ocr --ocr eng "${straight[@]}")
t_fix_ocr=$(time_run turned-ocr --ocr eng --rotate-pages --deskew "${turned[@]}")
t_plain=$(time_run turned-plain "${turned[@]}")
t_fix=$(time_run turned-fixed --rotate-pages --deskew "${turned[@]}")
t_fix_lossless=$(time_run turned-fixed-lossless --lossless --rotate-pages --deskew "${turned[@]}")

# Each output page upright (Tesseract's own orientation check on the rendered page, with its
# full default effort) and its remaining tilt (the angle of the page's turn in its content
# stream against the tilt the page was given).
python3 "$here/upright_check.py" "$OUT" "$OUT/runs/turned-ocr.pdf" "$OUT/runs/turned-fixed-lossless.pdf" \
  >"$OUT/check.txt"

score() { python3 "$here/upright_check.py" --accuracy "$OUT/truth.txt" "$1"; }
a_straight=$(score "$OUT/runs/straight-ocr.pdf")
a_turned=$(score "$OUT/runs/turned-ocr.pdf")

REPORT=$OUT/results.md
{
  echo "Upright and straight, $(date -u '+%Y-%m-%d %H:%M UTC'): ${#turned[@]} pages at 300 dpi, $RUNS run(s), $(nproc) cores"
  echo
  n=${#turned[@]}
  echo "| run | wall s | wall s/page | processor s | processor s/page |"
  echo "|---|---:|---:|---:|---:|"
  for pair in "straight, --ocr:$t_ocr" "turned, --ocr --rotate-pages --deskew:$t_fix_ocr" \
    "turned, no option:$t_plain" "turned, --rotate-pages --deskew:$t_fix" \
    "turned, --lossless --rotate-pages --deskew:$t_fix_lossless"; do
    read -r w c <<<"${pair##*:}"
    printf '| %s | %.2f | %.3f | %.2f | %.3f |\n' "${pair%%:*}" "$w" "$(echo "$w / $n" | bc -l)" "$c" "$(echo "$c / $n" | bc -l)"
  done
  echo
  read -r w_ocr c_ocr <<<"$t_ocr"; read -r w_fix_ocr c_fix_ocr <<<"$t_fix_ocr"
  read -r w_plain c_plain <<<"$t_plain"; read -r w_fix c_fix <<<"$t_fix"
  printf 'cost of the options with --ocr: wall %+.1f %%, processor %+.1f %% (goal <= 15 %%)\n' \
    "$(echo "($w_fix_ocr / $w_ocr - 1) * 100" | bc -l)" "$(echo "($c_fix_ocr / $c_ocr - 1) * 100" | bc -l)"
  printf 'without --ocr: %.3f s a page on %s cores, processor %.3f s a page (%.3f more than no option; goal: <= 0.25 s a page on 2 cores)\n' \
    "$(echo "$w_fix / $n" | bc -l)" "$(nproc)" "$(echo "$c_fix / $n" | bc -l)" "$(echo "($c_fix - $c_plain) / $n" | bc -l)"
  echo "word accuracy (pdftotext): straight $a_straight, turned and tilted $a_turned (goal: within 1 point)"
  echo
  cat "$OUT/check.txt"
} | tee "$REPORT"
say "Report: $REPORT"
