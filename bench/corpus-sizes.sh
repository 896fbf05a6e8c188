#!/usr/bin/env bash
# Lossless output size against img2pdf, file by file, over the shared corpus's files that
# decode: every file both programs convert counts. Prints a line per file and the median and
# worst ratio (pagrim ÷ img2pdf).
#
#   bench/corpus-sizes.sh [PAGRIM_CONVERT] [CORPUS_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
convert=${1:-$here/../build/pagrim-convert}
corpus=${2:-$here/../../shared/corpus}
command -v img2pdf >/dev/null || { echo "img2pdf is needed (apt-get install img2pdf)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ratios=()
while IFS=$'\t' read -r path _ _ _ _ _ _ expected _; do
  [[ $expected == decodes ]] || continue
  src=$corpus/$path
  if ! "$convert" -q -y --lossless -o "$work/p.pdf" "$src" >/dev/null 2>&1; then
    printf '%-60s pagrim failed\n' "$path"; continue
  fi
  if ! img2pdf -o "$work/i.pdf" "$src" >/dev/null 2>&1; then
    printf '%-60s img2pdf refuses\n' "$path"; continue
  fi
  p=$(stat -c %s "$work/p.pdf"); i=$(stat -c %s "$work/i.pdf")
  r=$(awk -v p="$p" -v i="$i" 'BEGIN { printf "%.3f", p / i }')
  ratios+=("$r")
  printf '%-60s %10d %10d %6s\n' "$path" "$p" "$i" "$r"
done < <(tail -n +2 "$corpus/MANIFEST.tsv")

printf '%s\n' "${ratios[@]}" | sort -n | awk '
  { v[NR] = $1 }
  END {
    if (NR == 0) exit
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "files both convert: %d   median pagrim/img2pdf: %.3f   worst: %.3f\n", NR, m, v[NR]
  }'
