#!/usr/bin/env bash
# Compact mode against the default mode and a quality-75 JPEG, page by page, on the page set of
# bench/compact-pages.sh: size, legibility (Tesseract), look (PSNR at 75 dpi), agreement of
# three PDF readers, speed. The goals and how each figure is taken: bench/README.md.
#   bench/run.sh compact   installs the tools, builds pagrim-convert, then runs this
# Settings (environment, defaults in brackets):
#   PAGRIM_CONVERT        the program (run.sh passes its own)
#   COMPACT_ARGS [--compact]   the options that ask for compact mode (empty: the default mode
#                         stands in for it, to try the bench itself)
#   RUNS [3]              timed runs of the whole set in each mode; the median is reported
#   JOBS [2]              pages measured side by side (renderings, recognition)
#   COMPACT_NEW_PAGES [0] 1: make the page set again even when it is there
#   BENCH_OUT [bench/out] everything goes to its compact/ folder: pages/, truth/, work/ (each
#                         page's PDFs, renderings and recognised text), cache/ (the sources'
#                         recognised text), results-<time>.md (results.md the latest)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
OUT=${BENCH_OUT:-$here/out}/compact
PAGRIM=${PAGRIM_CONVERT:?PAGRIM_CONVERT names the pagrim-convert to measure}
COMPACT_ARGS=${COMPACT_ARGS---compact}
RUNS=${RUNS:-3}
JOBS=${JOBS:-2}
IM=/usr/bin/convert
say() { printf '%s\n' "$*" >&2; }

# psnr A B: PSNR in dB of two pictures of the same size (ImageMagick; "inf" when equal).
psnr() { compare -metric PSNR "$1" "$2" null: 2>&1 | awk '{ print $1; exit }' || true; }

# fit FILE W H: crops or pads (white) a rendering to W x H; readers round the page's last pixel
# differently.
fit() {
  [ "$(identify -format '%wx%h' "$1")" = "${2}x$3" ] ||
    "$IM" "$1" -background white -gravity northwest -extent "${2}x$3" "$1"
}

# ---------------------------------------------------------------------------------------------
# One page: `compact.sh --page FILE` writes work/NAME/row.tsv. Run JOBS at a time.
if [ "${1:-}" = --page ]; then
  src=$2
  file=$(basename "$src")
  name=${file%.*}
  d=$OUT/work/$name
  rm -rf "$d"
  mkdir -p "$d" "$OUT/cache"
  read -r W H < <(identify -format '%w %h\n' "${src}[0]" | head -n 1)
  kind=document
  [[ $name == photo-* ]] && kind=photo
  # Uncompressed pictures throughout (PNM; TIFF from pdftocairo): PNG's deflate on pages of
  # 9 megapixels cost more than the measuring.
  "$IM" "${src}[0]" -depth 8 "$d/source.pnm"

  # The three encodings of the page.
  "$PAGRIM" -y -q -o "$d/default.pdf" "$src" >"$d/default.log" 2>&1
  start=$(date +%s.%N)
  # shellcheck disable=SC2086 # COMPACT_ARGS is a list of options
  "$PAGRIM" -y -q $COMPACT_ARGS -o "$d/compact.pdf" "$src" >"$d/compact.log" 2>&1
  seconds=$(echo "$(date +%s.%N) - $start" | bc -l)
  "$IM" "${src}[0]" -depth 8 pnm:- | cjpeg -quality 75 >"$d/q75.jpg"
  img2pdf -o "$d/q75.pdf" "$d/q75.jpg"

  # Renderings at the page's own pixel size. MuPDF is the reference reader (it shows the
  # decoder's pixels at 1:1); poppler twice: pdftocairo, which does too, and pdftoppm (Splash),
  # which softens every image by a fraction of a pixel even at 1:1 (about 21 dB on a sharp scan,
  # for the default mode's page as much as for compact's: the default column shows it);
  # Ghostscript.
  render() { # render PDF READER OUT (no extension): prints the file written
    case "$2" in
      mupdf) mutool draw -q -w "$W" -h "$H" -c rgb -o "$3.pnm" "$1" 1 2>>"$d/readers.log"; set -- "$3.pnm" ;;
      cairo) pdftocairo -tiff -singlefile -scale-to-x "$W" -scale-to-y "$H" "$1" "$3"; set -- "$3.tif" ;;
      splash) pdftoppm -singlefile -scale-to-x "$W" -scale-to-y "$H" "$1" "$3"; set -- "$3.ppm" ;;
      gs) gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -g"${W}x$H" -dPDFFitPage \
        -sOutputFile="$3.ppm" "$1" 2>>"$d/readers.log"; set -- "$3.ppm" ;;
    esac
    fit "$1" "$W" "$H"
    echo "$1"
  }
  c_mupdf=$(render "$d/compact.pdf" mupdf "$d/compact-mupdf")
  c_cairo=$(render "$d/compact.pdf" cairo "$d/compact-cairo")
  c_splash=$(render "$d/compact.pdf" splash "$d/compact-splash")
  c_gs=$(render "$d/compact.pdf" gs "$d/compact-gs")
  d_mupdf=$(render "$d/default.pdf" mupdf "$d/default-mupdf")
  d_splash=$(render "$d/default.pdf" splash "$d/default-splash")
  psnr_cairo=$(psnr "$c_mupdf" "$c_cairo")
  psnr_splash=$(psnr "$c_mupdf" "$c_splash")
  psnr_gs=$(psnr "$c_mupdf" "$c_gs")
  psnr_splash_default=$(psnr "$d_mupdf" "$d_splash")

  # Look at 75 dpi: the source and poppler's (pdftocairo's) rendering reduced 4:1 by the same
  # box filter; the default mode's page beside it.
  "$IM" "$d/source.pnm" -scale 25% "$d/source-75.png"
  "$IM" "$c_cairo" -scale 25% "$d/compact-75.png"
  "$IM" "$d_mupdf" -scale 25% "$d/default-75.png"
  psnr75=$(psnr "$d/source-75.png" "$d/compact-75.png")
  psnr75_default=$(psnr "$d/source-75.png" "$d/default-75.png")
  psnr_full=$(psnr "$d/source.pnm" "$c_cairo")

  # Legibility: Tesseract on the source and on the compact page rendered at 300 dpi, scored
  # against the known text, or against the source's own recognition where none is known.
  acc_src=- acc_compact=- acc_default=- words=- ref=-
  if [ "$kind" = document ]; then
    key=$(sha256sum <"$src" | cut -c1-16)
    cached=$OUT/cache/$name-$key.txt
    if [ ! -s "$cached" ]; then
      OMP_THREAD_LIMIT=1 tesseract "$d/source.pnm" "$d/ocr-source" -l eng --dpi 300 >"$d/ocr.log" 2>&1
      mv "$d/ocr-source.txt" "$cached"
    fi
    cp "$cached" "$d/ocr-source.txt"
    OMP_THREAD_LIMIT=1 tesseract "$c_cairo" "$d/ocr-compact" -l eng --dpi 300 >>"$d/ocr.log" 2>&1
    # The default mode's page read the same way: how much of a difference is rendering and
    # reading rather than compact mode.
    d_cairo=$(render "$d/default.pdf" cairo "$d/default-cairo")
    OMP_THREAD_LIMIT=1 tesseract "$d_cairo" "$d/ocr-default" -l eng --dpi 300 >>"$d/ocr.log" 2>&1
    truth=$OUT/truth/$name.txt
    if [ -s "$truth" ]; then ref=truth; else truth=$d/ocr-source.txt; ref=source-ocr; fi
    read -r words acc_src < <(python3 "$here/compact_report.py" score "$truth" "$d/ocr-source.txt")
    read -r _ acc_compact < <(python3 "$here/compact_report.py" score "$truth" "$d/ocr-compact.txt")
    read -r _ acc_default < <(python3 "$here/compact_report.py" score "$truth" "$d/ocr-default.txt")
  fi
  printf '%s\t' "$name" "$kind" "$W" "$H" "$(stat -c %s "$src")" "$(stat -c %s "$d/default.pdf")" \
    "$(stat -c %s "$d/compact.pdf")" "$(stat -c %s "$d/q75.pdf")" "$ref" "$words" "$acc_src" \
    "$acc_compact" "$acc_default" "$psnr75" "$psnr75_default" "$psnr_full" "$psnr_cairo" "$psnr_splash" "$psnr_gs" \
    "$psnr_splash_default" >"$d/row.tsv"
  printf '%s\n' "$seconds" >>"$d/row.tsv"
  # Full-size pictures are large: the 75-dpi ones stay.
  rm -f "$d"/*.pnm "$d"/*.ppm "$d"/*.tif
  say "  $name done"
  exit 0
fi

# ---------------------------------------------------------------------------------------------
began=$(date +%s)
if [ "${COMPACT_NEW_PAGES:-0}" = 1 ] || [ ! -d "$OUT/pages" ] || [ -z "$(ls -A "$OUT/pages" 2>/dev/null)" ]; then
  say "Making the page set"
  BENCH_OUT=${BENCH_OUT:-$here/out} "$here/compact-pages.sh"
fi
mapfile -t files < <(ls "$OUT"/pages/* | sort)
[ ${#files[@]} -gt 0 ] || { say "no pages in $OUT/pages"; exit 1; }
say "Measuring ${#files[@]} pages, $JOBS at a time (compact options: '${COMPACT_ARGS}')"
printf '%s\n' "${files[@]}" | xargs -P "$JOBS" -n 1 "$0" --page

# Speed: the whole set in one call per mode, both cores, runs interleaved.
say "Timing the set in both modes, $RUNS runs"
mkdir -p "$OUT/runs"
times=$OUT/runs/times.tsv
: >"$times"
for run in $(seq "$RUNS"); do
  for mode in default compact; do
    args=()
    # shellcheck disable=SC2206 # COMPACT_ARGS is a list of options
    [ "$mode" = compact ] && args=($COMPACT_ARGS)
    /usr/bin/time -f '%e %U %S %M' -o "$OUT/runs/time.txt" "$PAGRIM" -y -q "${args[@]}" \
      -o "$OUT/runs/$mode.pdf" "${files[@]}" >"$OUT/runs/$mode.log" 2>&1 ||
      { say "$mode run failed, see $OUT/runs/$mode.log"; exit 1; }
    echo "$mode $run $(tail -n 1 "$OUT/runs/time.txt")" >>"$times"
    say "  $mode run $run: $(cut -d' ' -f1 "$OUT/runs/time.txt" | tail -n 1) s"
  done
done
check=ok
qpdf --check "$OUT/runs/compact.pdf" >"$OUT/runs/qpdf.log" 2>&1 || check="qpdf --check: exit $? (see runs/qpdf.log)"

stamp=$(date -u +%Y%m%d-%H%M%S)
report=$OUT/results-$stamp.md
cat "$OUT"/work/*/row.tsv >"$OUT/rows-$stamp.tsv"
python3 "$here/compact_report.py" report "$OUT/rows-$stamp.tsv" "$times" \
  --commit "$(cd "$root" && git describe --always --dirty 2>/dev/null || echo '?')" \
  --args="$COMPACT_ARGS" --load "$(cut -d' ' -f1-3 /proc/loadavg)" --check "$check" \
  --bench-seconds $(($(date +%s) - began)) --cores "$(nproc)" >"$report"
ln -sfn "results-$stamp.md" "$OUT/results.md"
cat "$report"
say "Report: $report"
