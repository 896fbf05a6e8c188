#!/bin/sh
# Makes the generated WebP, HEIF and JPEG XL test files in webp/, heif/ and jxl/ from pictures
# drawn here (ImageMagick, the libraries' own encoders: webp, libheif-examples, libjxl-tools).
# The files are committed; run this only to make them anew (encoders may change their bytes).
#   sh tests/image/data/make-webp-heif-jxl.sh
set -eu
data=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
im=/usr/bin/convert

# Pictures: quadrants (red, green / blue, white) to see a turn, a radial gradient, the same with
# alpha falling from opaque (top) to clear (bottom), three animation frames.
$im -size 48x32 xc:red -size 48x32 xc:lime +append \( -size 48x32 xc:blue -size 48x32 xc:white +append \) \
    -append -depth 8 -strip PNG24:quad.png
$im -size 96x64 radial-gradient:orange-navy -depth 8 -strip PNG24:grad.png
$im grad.png \( -size 96x64 gradient:white-black \) -alpha off -compose copy_opacity -composite -depth 8 -strip \
    PNG32:alpha.png
$im grad.png -depth 16 grad16.png
$im -size 64x48 xc:red \( -size 64x48 xc:black -fill white -draw 'rectangle 0,0 31,47' \) -alpha off \
    -compose copy_opacity -composite -depth 8 -strip PNG32:a0.png
$im -size 64x48 xc:blue -fill lime -draw 'rectangle 16,12 47,35' -depth 8 -strip PNG24:a1.png
$im -size 32x24 xc:'rgba(255,255,0,0.5)' -depth 8 -strip PNG32:a2.png
$im grad.png -colorspace gray -depth 8 -strip PNG8:grey.png

# EXIF: orientation 6 (turn 90 degrees clockwise to show), 300 dots per inch.
python3 - <<'PY'
import struct
entries = [(0x112, 3, 6), (0x11A, 5, 300), (0x11B, 5, 300), (0x128, 3, 2)]
head = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries))
rational_at = 8 + 2 + 12 * len(entries) + 4
tail = b""
for tag, kind, value in entries:
    if kind == 5:
        head += struct.pack("<HHII", tag, kind, 1, rational_at + len(tail))
        tail += struct.pack("<II", value, 1)
    else:
        head += struct.pack("<HHIHH", tag, kind, 1, value, 0)
tiff = head + struct.pack("<I", 0) + tail
open("exif6.tiff", "wb").write(tiff)
PY
$im quad.png -quality 90 quad.jpg
python3 - <<'PY'
import struct
d = open("quad.jpg", "rb").read()
app1 = b"Exif\0\0" + open("exif6.tiff", "rb").read()
assert d[2:4] == b"\xff\xe0"  # JFIF, dropped so that EXIF states the resolution
skip = 4 + struct.unpack(">H", d[4:6])[0]
open("quad-exif6.jpg", "wb").write(d[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + d[skip:])
PY
icc=/usr/share/color/icc/compatibleWithAdobeRGB1998.icc

# WebP
cwebp -quiet -q 90 quad.png -o q.webp
webpmux -set exif exif6.tiff q.webp -o "$data/webp/quad-exif6.webp"
cwebp -quiet -q 90 grad.png -o g.webp
webpmux -set icc "$icc" g.webp -o "$data/webp/grad-adobergb.webp"
cwebp -quiet -lossless alpha.png -o "$data/webp/alpha-lossless.webp"
cwebp -quiet -q 80 -alpha_q 100 alpha.png -o "$data/webp/alpha-lossy.webp"
cwebp -quiet -lossless a0.png -o a0.webp
cwebp -quiet -q 90 a1.png -o a1.webp
cwebp -quiet -lossless a2.png -o a2.webp
# Frame 1 half clear over the empty canvas; 2 opaque, not blended; 3 a half-clear yellow patch
# blended in the middle.
webpmux -frame a0.webp +100 -frame a1.webp +100+0+0+0-b -frame a2.webp +100+16+12+0+b -loop 0 \
    -bgcolor 0,0,0,0 -o "$data/webp/anim-3.webp"

# HEIF (HEVC) and AVIF (AV1; this aom build encodes only from 16-bit input)
heif-enc -q 60 quad.png grad.png -o "$data/heif/two-images.heic"
heif-enc -q 60 quad-exif6.jpg -o "$data/heif/quad-exif6.heic"
heif-enc -q 60 -t 32 alpha.png -o "$data/heif/alpha-thumbnail.heic"
heif-enc -q 60 -b 10 grad16.png -o "$data/heif/grad-10bit.heic"
# heif-enc writes its colr box as unspecified whatever it is told; the box is then set to
# Display P3 (primaries 12, sRGB curve 13) in place.
heif-enc -q 60 -A -b 12 grad16.png -o grad-12bit.avif
python3 - "$data/heif/grad-p3-12bit.avif" <<'PY'
import struct, sys
d = bytearray(open("grad-12bit.avif", "rb").read())
at = d.index(b"colrnclx") + 8
d[at:at + 4] = struct.pack(">HH", 12, 13)
open(sys.argv[1], "wb").write(d)
PY

# JPEG XL
cjxl grad.png "$data/jxl/grad.jxl" -d 1 --quiet
cjxl grey.png "$data/jxl/grey.jxl" -d 1 --quiet
cjxl alpha.png "$data/jxl/alpha.jxl" -d 0 --quiet
$im -dispose none -delay 10 a0.png -delay 10 a1.png -delay 10 -page +16+12 a2.png -loop 0 anim.gif
cjxl anim.gif "$data/jxl/anim-3.jxl" --quiet
cjxl quad-exif6.jpg "$data/jxl/quad-exif6-jpeg.jxl" --quiet
$im grad.png -profile "$icc" grad-adobe.png
cjxl grad-adobe.png "$data/jxl/grad-adobergb.jxl" -d 0 --quiet
