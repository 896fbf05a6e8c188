#!/usr/bin/env bash
# Text on pages left as they lie: `--ocr` alone on pages of prose (bench/ocr-prose.txt, typeset as
# bench/ocr.sh does) scanned at 300 dpi, upright and turned a quarter, a half and three quarters.
# With the orientation data installed the recogniser reads a turned copy of each page and lays
# the words over the page as it lies; without it (TESSDATA_PREFIX pointed at a folder holding
# only the language) each page is read as it lies. Reports the time on upright pages with and
# without the orientation data (goal: at most 10 % more with it; CPU seconds, user and system,
# which the machine's other work disturbs less than the elapsed time) and the words found on each
# way a page lies: in order, and in any order (poppler orders the blocks of lines that run up a
# page otherwise than the page's reading order, which costs the in-order count words that were
# read right).
#   PAGRIM_CONVERT=build/pagrim-convert bench/ocr-as-it-lies.sh
# Settings (environment, defaults in brackets):
#   RUNS [3]             timed runs of the upright pages each way; the median is reported
#   OCR_COPIES [1]       times bench/ocr-prose.txt is typeset (about 3 pages each)
#   TURNED [1]           0: only the upright pages' time, not the turned pages' words
#   BENCH_OUT [bench/out]  everything goes to its ocr-as-it-lies/ folder
# Needs groff, ghostscript, poppler-utils, ImageMagick (convert), python3.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RUNS=${RUNS:-3}
COPIES=${OCR_COPIES:-1}
TURNED=${TURNED:-1}
OUT=${BENCH_OUT:-$here/out}/ocr-as-it-lies
PAGRIM=${PAGRIM_CONVERT:?PAGRIM_CONVERT names the pagrim-convert to time}
say() { printf '%s\n' "$*" >&2; }

rm -rf "$OUT"
mkdir -p "$OUT/pages" "$OUT/runs" "$OUT/no-osd"
for _ in $(seq "$COPIES"); do
  cat "$here/ocr-prose.txt"
  printf '\n'
done >"$OUT/truth.txt"
{
  printf '.pl 11i\n.ll 6.5i\n.po 1i\n.ps 11\n.vs 14p\n.nh\n.ad l\n.kern 0\n'
  printf '.de NP\n'"'"'bp\n'"'"'sp 0.5i\n..\n.wh -1i NP\n.sp 0.5i\n'
  cat "$OUT/truth.txt"
} | groff -Tps -P-pletter >"$OUT/source.ps"
ps2pdf -sPAPERSIZE=letter "$OUT/source.ps" "$OUT/source.pdf"
pdftoppm -r 300 -gray -png "$OUT/source.pdf" "$OUT/pages/page"
mapfile -t upright < <(ls "$OUT"/pages/page-*.png | sort -V)
say "Typeset ${#upright[@]} pages; scanned at 300 dpi"

# The language alone, without the orientation data.
tessdata=${TESSDATA_PREFIX:-/usr/share/tesseract-ocr/5/tessdata}
ln -s "$tessdata/eng.traineddata" "$OUT/no-osd/eng.traineddata"

run() { # OUTPUT TESSDATA PAGES...: prints the CPU seconds taken
  local output=$1 data=$2
  shift 2
  /usr/bin/time -f '%U %S' -o "$OUT/time.txt" env TESSDATA_PREFIX="$data" \
    "$PAGRIM" -y -q --ocr eng --page-size image-resolution -o "$output" "$@" >/dev/null 2>"$OUT/err.txt" ||
    { say "pagrim-convert failed: $(cat "$OUT/err.txt")"; exit 1; }
  tail -n 1 "$OUT/time.txt" | awk '{ printf "%.2f", $1 + $2 }'
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { sed -n "s/.*$1=\\([^ ]*\\).*/\\1/p"; }
# Per cent of the known text's words found in a PDF (pdftotext), in order / in any order.
found() {
  python3 - "$OUT/truth.txt" "$1" <<'PY'
import collections, difflib, subprocess, sys
truth = open(sys.argv[1]).read().split()
text = subprocess.run(["pdftotext", sys.argv[2], "-"], capture_output=True, text=True).stdout.split()
m = difflib.SequenceMatcher(None, truth, text, autojunk=False)
in_order = sum(b.size for b in m.get_matching_blocks())
any_order = sum((collections.Counter(truth) & collections.Counter(text)).values())
print("%.1f / %.1f" % (100.0 * in_order / len(truth), 100.0 * any_order / len(truth)))
PY
}

with="" without=""
for r in $(seq "$RUNS"); do
  with+="$(run "$OUT/runs/upright-osd.pdf" "$tessdata" "${upright[@]}") "
  without+="$(run "$OUT/runs/upright-plain.pdf" "$OUT/no-osd" "${upright[@]}") "
  say "  run $r done"
done

REPORT=$OUT/results.md
{
  echo "Text on pages as they lie, $(date -u '+%Y-%m-%d %H:%M UTC'): ${#upright[@]} pages at 300 dpi, $RUNS runs, $(nproc) cores"
  echo
  w=$(echo "$with" | median)
  o=$(echo "$without" | median)
  echo "| upright pages | median CPU s | runs CPU s | words found %, in order / any order |"
  echo "|---|---:|---|---:|"
  printf '| with the orientation data | %.2f | %s| %s |\n' "$w" "$with" "$(found "$OUT/runs/upright-osd.pdf")"
  printf '| without (read as they lie) | %.2f | %s| %s |\n' "$o" "$without" "$(found "$OUT/runs/upright-plain.pdf")"
  echo
  printf 'cost of the orientation detection on upright pages: %+.1f %% (goal ≤ +10 %%)\n' "$(echo "($w / $o - 1) * 100" | bc -l)"
  [ "$TURNED" = 1 ] || exit 0
  echo
  echo "| pages turned clockwise by | words found % with the orientation data (in order / any order) | without |"
  echo "|---:|---:|---:|"
  for degrees in 90 180 270; do
    mkdir -p "$OUT/turned-$degrees"
    turned=()
    for p in "${upright[@]}"; do
      convert "$p" -rotate "$degrees" "$OUT/turned-$degrees/$(basename "$p")"
      turned+=("$OUT/turned-$degrees/$(basename "$p")")
    done
    run "$OUT/runs/turned-$degrees-osd.pdf" "$tessdata" "${turned[@]}" >/dev/null
    run "$OUT/runs/turned-$degrees-plain.pdf" "$OUT/no-osd" "${turned[@]}" >/dev/null
    printf '| %s | %s | %s |\n' "$degrees" "$(found "$OUT/runs/turned-$degrees-osd.pdf")" \
      "$(found "$OUT/runs/turned-$degrees-plain.pdf")"
  done
} | tee "$REPORT"
say "Report: $REPORT"
