#!/usr/bin/env bash
# The page set of the compact-mode bench: public scans listed in bench/compact-sources.tsv and
# pages typeset here with known text, printed on generated paper and "scanned" at 300 dpi.
#   bench/compact-pages.sh            (bench/compact.sh runs it when the set is missing)
# Settings (environment, defaults in brackets):
#   BENCH_OUT [bench/out]     the set goes to its compact/pages/ folder, the known texts to
#                             compact/truth/ (one NAME.txt a page that has one)
#   COMPACT_MIRROR [/work/.mirror]  snapshots of the source repositories, as
#                             <owner>+<name>/repo (a bare git directory)
#   COMPACT_REPOS             a folder of clones, <owner>+<name>/, tried when the mirror has none
#   PHOTO_GENERATOR           bench's pagrim-bench-corpus (built into BENCH_OUT/build when unset)
# A public scan whose repository is found in neither place is left out, with a note saying how
# to obtain it; the generated pages need only groff, Ghostscript, poppler and ImageMagick.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
OUT=${BENCH_OUT:-$here/out}/compact
MIRROR=${COMPACT_MIRROR:-/work/.mirror}
REPOS=${COMPACT_REPOS:-}
say() { printf '%s\n' "$*" >&2; }

PAGES=$OUT/pages
TRUTH=$OUT/truth
WORK=$OUT/make
rm -rf "$PAGES" "$TRUTH" "$WORK"
mkdir -p "$PAGES" "$TRUTH" "$WORK"

# ImageMagick as Debian ships it; another `convert` earlier on the PATH may not be it.
IM=/usr/bin/convert

# ---------------------------------------------------------------------------------------------
# Public scans.

# git_dir OWNER/NAME: prints the git directory holding the repository, or nothing.
git_dir() {
  local key=${1/\//+}
  if [ -d "$MIRROR/$key/repo" ]; then echo "$MIRROR/$key/repo"; return; fi
  if [ -n "$REPOS" ] && [ -d "$REPOS/$key" ]; then echo "$REPOS/$key"; return; fi
}

missing=0
while IFS=$'\t' read -r page repo commit path _; do
  case "$page" in '#'* | '') continue ;; esac
  dir=$(git_dir "$repo")
  if [ -z "$dir" ] || ! git -C "$dir" cat-file -e "$commit:$path" 2>/dev/null; then
    say "left out $page: $repo at $commit not found (git clone https://github.com/$repo" \
      "$( [ -n "$REPOS" ] && echo "$REPOS" || echo DIR)/${repo/\//+} and set COMPACT_REPOS=DIR)"
    missing=$((missing + 1))
    continue
  fi
  raw=$WORK/$page.${path##*.}
  git -C "$dir" show "$commit:$path" >"$raw"
  case "$page" in
    real-linn)
      cp "$raw" "$PAGES/$page.jpg"
      git -C "$dir" show 62b42095eca831faaa3c84ddb699674788c4c1b7:tests/resources/linn.txt >"$TRUTH/$page.txt"
      ;;
    real-sbb-*)
      cp "$raw" "$PAGES/$page.tif"
      ;;
    real-ndnp-*)
      # The newspaper's one grey JPEG; two A4-sized pieces of it, as 300-dpi scans.
      pdfimages -j "$raw" "$WORK/ndnp" 2>/dev/null
      geometry=2480x3508+0+0
      [ "$page" = real-ndnp-bottom ] && geometry=2480x3508+1264+1504
      "$IM" "$WORK/ndnp-000.jpg" -crop "$geometry" +repage -units PixelsPerInch -density 300 \
        "$PAGES/$page.png"
      ;;
    *) say "no recipe for $page"; exit 1 ;;
  esac
done <"$here/compact-sources.tsv"

# ---------------------------------------------------------------------------------------------
# Typeset pages: groff (PostScript, A4) → Ghostscript (PDF) → pdftoppm at 300 dpi gives the ink on
# white, which is multiplied onto a paper (tint, coloured areas, a photograph), then blurred as
# a scanner's optics do and given sensor noise. ImageMagick's noise is seeded: the same pages
# every time for the same ImageMagick.

W=2480
H=3508
PROSE=$here/ocr-prose.txt

# words FROM COUNT: COUNT words of the prose from word FROM (1-based), wrapping around.
words() {
  tr -s ' \n' '\n\n' <"$PROSE" | grep -v '^$' | awk -v from="$1" -v n="$2" '
    { w[NR] = $0 } END { for (i = 0; i < n; i++) printf "%s%s", w[(from - 1 + i) % NR + 1], (i % 14 == 13 ? "\n" : " "); print "" }'
}

# The groff preamble: A4, one-inch margins, no hyphenation or kerning (every word of the text is
# one word on the page), text colours defined.
preamble() {
  local size=$1 vs=$2
  printf '.pl 29.7c\n.ll 6.27i\n.po 1i\n.ps %s\n.vs %sp\n.nh\n.ad l\n.kern 0\n' "$size" "$vs"
  printf '.defcolor red rgb 0.75 0.08 0.08\n.defcolor blue rgb 0.05 0.2 0.6\n'
  printf '.defcolor green rgb 0.05 0.45 0.15\n.defcolor navy rgb 0.08 0.1 0.35\n'
  printf '.defcolor faded rgb 0.38 0.36 0.33\n.defcolor brown rgb 0.4 0.2 0.05\n'
  printf ".sp 0.4i\n"
}

# heading COLOUR TEXT: a 20-pt bold sans heading in COLOUR, kept in the truth.
heading() {
  printf '.ps 20\n.vs 24p\n.ft HB\n\\m[%s]%s\\m[]\n.br\n.ft R\n.sp 0.3\n' "$1" "$2"
  echo "$2" >>"$CUR_TRUTH"
}

# body SIZE VS TEXT...: prose in Times at SIZE, in the current colour.
body() {
  local size=$1 vs=$2
  shift 2
  printf '.ps %s\n.vs %sp\n' "$size" "$vs"
  printf '%s\n' "$*"
  printf '%s\n' "$*" >>"$CUR_TRUTH"
}

# typeset NAME: groff source on stdin → $WORK/NAME-ink.png (white paper, 300 dpi, one page).
typeset() {
  local name=$1
  groff -Tps -t -P-pa4 >"$WORK/$name.ps"
  ps2pdf -sPAPERSIZE=a4 "$WORK/$name.ps" "$WORK/$name.pdf"
  local n
  n=$(pdfinfo "$WORK/$name.pdf" | awk '/^Pages:/ { print $2 }')
  [ "$n" = 1 ] || { say "$name: typeset on $n pages, not one"; exit 1; }
  pdftoppm -r 300 -png -singlefile "$WORK/$name.pdf" "$WORK/$name-ink"
}

# scan NAME PAPER OUT [ImageMagick options]: the ink multiplied onto the paper (a file or an
# xc: colour, page-sized), the options, then blur and noise; 300 dpi. OUT.jpg is written as
# scanners write JPEG (quality 90, 4:2:0): most pages are, as most scans come; a few stay PNG,
# the lossless scans some scanning programs save (their default-mode pages are 3 times larger:
# the noise at full colour resolution).
scan() {
  local name=$1 paper=$2 out=$3
  shift 3
  "$IM" -size ${W}x$H "$paper" "$WORK/$name-ink.png" -compose Multiply -composite "$@" \
    -blur 0x0.8 -seed "$(cksum <<<"$name" | cut -d' ' -f1)" -attenuate 0.35 +noise Gaussian \
    -quality 90 -sampling-factor 2x2 -depth 8 -units PixelsPerInch -density 300 "$out"
}

# Photos: the bench's generator (smooth shading, hard-edged objects, sensor noise), two JPEGs as
# cameras write them and one PNG.
generator=${PHOTO_GENERATOR:-}
if [ -z "$generator" ]; then
  cmake -S "$here" -B "${BENCH_OUT:-$here/out}/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "${BENCH_OUT:-$here/out}/build" --target pagrim-bench-corpus >/dev/null
  generator=${BENCH_OUT:-$here/out}/build/pagrim-bench-corpus
fi
"$generator" --out "$WORK/photos" --jpegs 2 --pngs 1 --tiffs 0 --g4-pages 0 --g4-strip-pages 0 \
  --jpeg-size 3000x2000 --png-size 2400x1800 --seed 424242 >/dev/null
cp "$WORK/photos/jpeg/photo-001.jpg" "$PAGES/photo-1.jpg"
cp "$WORK/photos/jpeg/photo-002.jpg" "$PAGES/photo-2.jpg"
cp "$WORK/photos/png/photo-001.png" "$PAGES/photo-3.png"
PHOTO=$WORK/photos/jpeg/photo-001.jpg

page() { NAME=$1; CUR_TRUTH=$TRUTH/$1.txt; : >"$CUR_TRUTH"; }

# 1. Prose on cream paper, noisy.
page gen-tinted
{ preamble 11 14; body 11 14 "$(words 1 480)"; } | typeset "$NAME"
scan "$NAME" "xc:#f3ead2" "$PAGES/$NAME.jpg"

# 2. Prose on grey-blue recycled paper with fibres (noise before the ink), a scanner's JPEG.
page gen-recycled
{ preamble 11 14; body 11 14 "$(words 300 480)"; } | typeset "$NAME"
"$IM" -size ${W}x$H xc:'#e4e8ea' -seed 7 -attenuate 2 +noise Multiplicative -blur 0x2 "$WORK/paper-recycled.png"
scan "$NAME" "$WORK/paper-recycled.png" "$WORK/$NAME.png"
"$IM" "$WORK/$NAME.png" -quality 90 -sampling-factor 2x2 -units PixelsPerInch -density 300 "$PAGES/$NAME.jpg"

# 3. Coloured headings over black prose, white paper.
page gen-headings
{
  preamble 11 14
  heading red "A Tale of Two Cities"
  body 11 14 "$(words 20 170)"
  printf '.sp 1\n'
  heading blue "The Period"
  body 11 14 "$(words 190 170)"
  printf '.sp 1\n'
  heading green "The Mail"
  body 11 14 "$(words 360 120)"
} | typeset "$NAME"
scan "$NAME" "xc:#fbfaf6" "$PAGES/$NAME.png"

# 4. Text in colours: navy body, brown quotations, a yellow marker band under one paragraph
#    and a pale blue box behind another.
page gen-colour-text
{
  preamble 11 14
  heading navy "Recalled to Life"
  printf '\\m[navy]\n'; body 11 14 "$(words 500 150)"; printf '\\m[]\n.sp 1\n'
  printf '\\m[brown]\n'; body 11 14 "$(words 650 120)"; printf '\\m[]\n.sp 1\n'
  printf '\\m[navy]\n'; body 11 14 "$(words 770 150)"; printf '\\m[]\n'
} | typeset "$NAME"
"$IM" -size ${W}x$H xc:'#fdfcf7' -fill '#fff59a' -draw 'rectangle 280 1320 2200 1900' \
  -fill '#dce9f7' -draw 'rectangle 280 830 2200 1250' "$WORK/paper-colour-text.png"
scan "$NAME" "$WORK/paper-colour-text.png" "$PAGES/$NAME.jpg"

# 5. A page with a photograph: a heading, the photograph over the top half, prose below.
page gen-photo
{
  preamble 11 14
  heading red "The Night Shadows"
  printf '.sp 12.5c\n'
  body 11 14 "$(words 900 260)"
} | typeset "$NAME"
"$IM" -size ${W}x$H xc:'#fbfaf6' \( "$PHOTO" -resize 1880x1250! \) -geometry +300+400 -composite \
  "$WORK/paper-photo.png"
scan "$NAME" "$WORK/paper-photo.png" "$PAGES/$NAME.jpg"

# 6. A form: labelled lines to fill in, a ruled table, tick boxes.
page gen-form
{
  preamble 11 16
  heading navy "Application for a Travel Permit"
  printf '.ps 11\n.vs 16p\n'
  for label in "Surname" "Given names" "Address" "Town and postcode" "Date of birth" "Occupation"; do
    printf '%s:\\h'"'"'0.3c'"'"'\\l'"'"'11c'"'"'\n.sp 0.8\n' "$label"
    echo "$label:" >>"$CUR_TRUTH"
  done
  printf '.sp 0.5\n.TS\nallbox center tab(|);\nlb lb lb lb\nl l l l.\n'
  printf 'Date|From|To|Purpose\n'
  echo "Date From To Purpose" >>"$CUR_TRUTH"
  rows=("March 3|London|Dover|Business" "March 5|Dover|Calais|Business" "March 9|Calais|Paris|Family"
    "April 2|Paris|Calais|Return" "April 4|Calais|London|Return")
  for r in "${rows[@]}"; do printf '%s\n' "$r"; echo "${r//|/ }" >>"$CUR_TRUTH"; done
  printf '.TE\n.sp 1\n'
  for tick in "Single journey" "Return journey" "Goods to declare"; do
    printf '\\D'"'"'p 0.35c 0 0 0.35c -0.35c 0 0 -0.35c'"'"'\\h'"'"'0.6c'"'"'%s\n.br\n.sp 0.3\n' "$tick"
    echo "$tick" >>"$CUR_TRUTH"
  done
  printf '.sp 1\n'
  body 11 14 "$(words 1100 90)"
  printf '.sp 1.5\nSignature:\\h'"'"'0.3c'"'"'\\l'"'"'8c'"'"'\n'
  echo "Signature:" >>"$CUR_TRUTH"
} | typeset "$NAME"
scan "$NAME" "xc:#f6f3ea" "$PAGES/$NAME.png"

# 7. Small print: 8 pt on 10 pt lines, a full page.
page gen-small-print
{ preamble 8 10; body 8 10 "$(words 1 960)"; } | typeset "$NAME"
scan "$NAME" "xc:#f7f2e6" "$PAGES/$NAME.jpg"

# 8. Small print in two colours on tinted paper, with a heading.
page gen-small-colour
{
  preamble 8 10
  heading blue "Terms and Conditions"
  printf '\\m[navy]\n'; body 8 10 "$(words 400 430)"; printf '\\m[]\n.sp 1\n'
  printf '\\m[red]\n'; body 8 10 "$(words 830 120)"; printf '\\m[]\n.sp 1\n'
  body 8 10 "$(words 950 300)"
} | typeset "$NAME"
scan "$NAME" "xc:#eef3ee" "$PAGES/$NAME.jpg"

# 9. A grey scan: prose at 10 pt on grey paper, 8-bit grey.
page gen-grey
{ preamble 10 13; heading navy "Book the First"; body 10 13 "$(words 60 560)"; } | typeset "$NAME"
scan "$NAME" "xc:#e8e8e8" "$WORK/$NAME.png"
"$IM" "$WORK/$NAME.png" -colorspace Gray -type Grayscale -depth 8 "$PAGES/$NAME.png"

# 10. A grey scan with a grey photograph and a form line, as a grey copier page.
page gen-grey-photo
{
  preamble 11 14
  heading navy "Notice to Passengers"
  printf '.sp 11c\n'
  body 11 14 "$(words 700 260)"
  printf '.sp 1.5\nDate:\\h'"'"'0.3c'"'"'\\l'"'"'6c'"'"'\n'
  echo "Date:" >>"$CUR_TRUTH"
} | typeset "$NAME"
"$IM" -size ${W}x$H xc:'#eeeeee' \( "$WORK/photos/jpeg/photo-002.jpg" -resize 1500x1000! \) \
  -geometry +490+400 -composite "$WORK/paper-grey-photo.png"
scan "$NAME" "$WORK/paper-grey-photo.png" "$WORK/$NAME.png"
"$IM" "$WORK/$NAME.png" -colorspace Gray -type Grayscale -quality 90 -depth 8 "$PAGES/$NAME.jpg"

# 11. Faded ink on yellowed paper (low contrast).
page gen-faded
{ preamble 11 14; printf '\\m[faded]\n'; body 11 14 "$(words 1000 460)"; printf '\\m[]\n'; } | typeset "$NAME"
scan "$NAME" "xc:#efe3c0" "$PAGES/$NAME.jpg"

# 12. Clean black on white, plainly bilevel in content though stored as grey.
page gen-clean
{ preamble 12 15; heading navy "The Shadow"; body 12 15 "$(words 200 400)"; } | typeset "$NAME"
"$IM" "$WORK/$NAME-ink.png" -colorspace Gray -type Grayscale -depth 8 -units PixelsPerInch -density 300 \
  "$PAGES/$NAME.png"

# 13. A skewed scan (0.7°) on white paper.
page gen-skewed
{ preamble 11 14; heading red "The Wine-shop"; body 11 14 "$(words 600 420)"; } | typeset "$NAME"
scan "$NAME" "xc:#fbfbf8" "$WORK/$NAME.png"
"$IM" "$WORK/$NAME.png" -background '#fbfbf8' -rotate 0.7 -gravity center -extent ${W}x$H \
  -quality 90 -sampling-factor 2x2 -depth 8 -units PixelsPerInch -density 300 "$PAGES/$NAME.jpg"

# 14. A letter: a coloured letterhead band with a logo, a date, prose, a signature in blue.
page gen-letter
{
  preamble 11 14
  printf '.sp 2.2c\n'
  body 11 14 "Tellson's Bank, Temple Bar, London"
  printf '.sp 1\n'
  body 11 14 "November 1775"
  printf '.sp 1\n'
  body 11 14 "$(words 1150 300)"
  printf '.sp 1.5\n\\m[blue]\n'
  body 14 16 "Jarvis Lorry"
  printf '\\m[]\n'
} | typeset "$NAME"
"$IM" -size ${W}x$H xc:'#fffffb' -fill '#1d3f7a' -draw 'rectangle 0 0 2480 300' \
  -fill '#d9a520' -draw 'circle 2200 150 2200 60' -fill '#fffffb' -draw 'rectangle 2170 100 2230 200' \
  "$WORK/paper-letter.png"
scan "$NAME" "$WORK/paper-letter.png" "$PAGES/$NAME.jpg"

n=$(ls "$PAGES" | wc -l)
say "Page set: $n pages in $PAGES ($missing public scans left out)"
