#!/usr/bin/env bash
# The floor: what re-encoding every frame at quality 99 costs with the stock command-line tools,
# one process after another and nothing else (no PDF is written).
#   bench/floor.sh OUTDIR IMAGE...
# JPEG: djpeg | cjpeg -quality 99. PNG: pngtopnm | cjpeg -quality 99. TIFF: tifftopnm (every page
# into one PNM stream) | pnmsplit, then cjpeg -quality 99 per page. cjpeg's defaults match the
# program's encoder: 4:2:0 for colour, one component for grey, the accurate integer DCT, no
# Huffman optimisation.
set -euo pipefail

out=$1
shift
mkdir -p "$out"
n=0
for f in "$@"; do
  n=$((n + 1))
  magic=$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')
  case "$magic" in
    ffd8ff*)
      djpeg "$f" | cjpeg -quality 99 >"$out/$n.jpg"
      ;;
    89504e47)
      pngtopnm "$f" | cjpeg -quality 99 >"$out/$n.jpg"
      ;;
    49492a00 | 4d4d002a)
      pages=$(mktemp -d "$out/pages.XXXXXX")
      tifftopnm -quiet "$f" | pnmsplit - "$pages/%d.pnm"
      for p in "$pages"/*.pnm; do
        base=${p##*/}
        cjpeg -quality 99 "$p" >"$out/$n-${base%.pnm}.jpg"
      done
      rm -rf "$pages"
      ;;
    *)
      echo "floor.sh: unknown format: $f" >&2
      exit 1
      ;;
  esac
done
