#!/usr/bin/env bash
# Searchable PDFs beside ocrmypdf, on pages of prose typeset here and scanned at 300 dpi.
#   bench/run.sh ocr       installs the tools, builds pagrim-convert, then runs this
# Settings (environment, defaults in brackets):
#   RUNS [3]             timed runs per tool; the median is reported
#   OCR_COPIES [2]       times bench/ocr-prose.txt is typeset one after the other (about 3 pages each)
#   PAGRIM_CONVERT       the program to time (run.sh passes its own)
#   BENCH_OUT [bench/out]  everything goes to its ocr/ folder: pages, outputs, logs, results.md
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RUNS=${RUNS:-3}
COPIES=${OCR_COPIES:-2}
OUT=${BENCH_OUT:-$here/out}/ocr
PAGRIM=${PAGRIM_CONVERT:?PAGRIM_CONVERT names the pagrim-convert to time}
say() { printf '%s\n' "$*" >&2; }

rm -rf "$OUT/pages" "$OUT/runs"
mkdir -p "$OUT/pages" "$OUT/runs" "$OUT/logs"

# The source: the prose in Times 11 pt on US Letter, 6.5 inch lines, ragged right, without
# hyphenation and kerning, so every word of the text is one word on the page and poppler reads
# it back whole. PostScript by groff, PDF by Ghostscript. The known text is the truth of the
# accuracy; the source PDF's word boxes (pdftotext -bbox) that of the boxes.
for _ in $(seq "$COPIES"); do
  cat "$here/ocr-prose.txt"
  printf '\n'
done >"$OUT/truth.txt"
{
  # No macro package: a trap an inch above the bottom breaks the page, half an inch at the top.
  printf '.pl 11i\n.ll 6.5i\n.po 1i\n.ps 11\n.vs 14p\n.nh\n.ad l\n.kern 0\n'
  printf '.de NP\n'"'"'bp\n'"'"'sp 0.5i\n..\n.wh -1i NP\n.sp 0.5i\n'
  cat "$OUT/truth.txt"
} | groff -Tps -P-pletter >"$OUT/source.ps"
ps2pdf -sPAPERSIZE=letter "$OUT/source.ps" "$OUT/source.pdf"
pdftoppm -r 300 -gray -png "$OUT/source.pdf" "$OUT/pages/page"
mapfile -t pages < <(ls "$OUT"/pages/page-*.png | sort -V)
say "Typeset ${#pages[@]} pages of $(wc -w <"$here/ocr-prose.txt") × $COPIES words; scanned at 300 dpi"

# tool_command TOOL OUTPUT: fills CMD.
tool_command() {
  case "$1" in
    pagrim) CMD=("$PAGRIM" -y -q --ocr eng --page-size image-resolution -o "$2" "${pages[@]}") ;;
    # The scans into a PDF as they are, then ocrmypdf over it, as its users would.
    ocrmypdf) CMD=(sh -c 'img2pdf -o "$0.img2pdf.pdf" "$@" && ocrmypdf -q --optimize 0 --jobs 2 "$0.img2pdf.pdf" "$0"' "$2" "${pages[@]}") ;;
  esac
}

TOOLS=(pagrim ocrmypdf)
declare -A times
for run in $(seq "$RUNS"); do
  for tool in "${TOOLS[@]}"; do
    output=$OUT/runs/$tool.pdf
    rm -f "$output" "$output.img2pdf.pdf"
    tool_command "$tool" "$output"
    /usr/bin/time -f '%e %U %S' -o "$OUT/time.txt" "${CMD[@]}" >"$OUT/logs/$tool.out" 2>"$OUT/logs/$tool.err" ||
      { say "$tool failed, see $OUT/logs/$tool.err"; exit 1; }
    t=$(tail -n 1 "$OUT/time.txt")
    times[$tool]+="${t%% *} "
    say "  $tool run $run: ${t%% *} s"
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { sed -n "s/.*$1=\\([^ ]*\\).*/\\1/p"; }

REPORT=$OUT/results.md
{
  echo "Searchable PDFs, $(date -u '+%Y-%m-%d %H:%M UTC'): ${#pages[@]} pages at 300 dpi, $RUNS runs, $(nproc) cores"
  echo
  echo "| tool | median s | runs s | s/page | words | accuracy | extra words | IoU ≥ 0.5 (all words) | IoU ≥ 0.5 (found) | median IoU |"
  echo "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|"
  for tool in "${TOOLS[@]}"; do
    m=$(echo "${times[$tool]}" | median)
    s=$(python3 "$here/ocr_score.py" "$OUT/source.pdf" "$OUT/runs/$tool.pdf" "$OUT/truth.txt")
    echo "$tool: $s" >>"$OUT/logs/scores.txt"
    printf '| %s | %.2f | %s| %.2f | %s | %s | %s | %s | %s | %s |\n' "$tool" "$m" "${times[$tool]}" \
      "$(echo "$m / ${#pages[@]}" | bc -l)" "$(echo "$s" | field words)" "$(echo "$s" | field accuracy)" \
      "$(echo "$s" | field extra)" "$(echo "$s" | field iou_all)" "$(echo "$s" | field iou_found)" \
      "$(echo "$s" | field iou_median)"
  done
  p=$(echo "${times[pagrim]}" | median)
  o=$(echo "${times[ocrmypdf]}" | median)
  echo
  printf 'pagrim time ÷ ocrmypdf time: %.2f (goal ≤ 0.67)\n' "$(echo "$p / $o" | bc -l)"
  echo "source read back as the known text: $(python3 "$here/ocr_score.py" "$OUT/source.pdf" "$OUT/source.pdf" "$OUT/truth.txt" | field source_ok) (1: yes)"
} | tee "$REPORT"
say "Report: $REPORT"
