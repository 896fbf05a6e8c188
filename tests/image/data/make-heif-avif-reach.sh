#!/bin/sh
# Makes the generated HEIF and AVIF test files of grey, deep, turned, long and sequence images
# in heif/ (libheif-examples, libavif-bin, ImageMagick). The files are committed; run this only
# to make them anew (encoders may change their bytes).
#   sh tests/image/data/make-heif-avif-reach.sh
set -eu
data=$(cd "$(dirname "$0")" && pwd)/heif
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
im=/usr/bin/convert

# Pictures: quadrants (red, green / blue, white) to see a turn, a grey ramp, a colour gradient
# in 16 bits, a long strip, three flat frames.
$im -size 48x32 xc:red -size 48x32 xc:lime +append \( -size 48x32 xc:blue -size 48x32 xc:white +append \) \
    -append -depth 8 -strip PNG24:quad.png
$im -size 64x48 gradient:white-black -colorspace gray -depth 8 -strip grey.png
$im -size 64x48 gradient:white-black -colorspace gray -depth 16 -strip grey16.png
$im -size 96x64 radial-gradient:orange-navy -depth 16 -strip PNG48:grad16.png
$im -size 400x60 gradient:red-blue -rotate 90 -resize 400x60\! -depth 8 -strip PNG24:long.png
for c in red lime blue; do $im -size 32x24 xc:$c -depth 8 -strip PNG24:$c.png; done

# EXIF stating 300 dots per inch across and 150 down as stored, and no orientation.
python3 - <<'PY'
import struct
entries = [(0x11A, 300), (0x11B, 150)]
head = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries) + 1)
rational_at = 8 + 2 + 12 * (len(entries) + 1) + 4
tail = b""
for tag, value in entries:
    head += struct.pack("<HHII", tag, 5, 1, rational_at + len(tail))
    tail += struct.pack("<II", value, 1)
head += struct.pack("<HHIHH", 0x128, 3, 1, 2, 0)
open("dpi.tiff", "wb").write(head + struct.pack("<I", 0) + tail)
d = open("dpi.tiff", "rb").read()
PY
$im quad.png -quality 90 quad.jpg
python3 - <<'PY'
import struct
d = open("quad.jpg", "rb").read()
app1 = b"Exif\0\0" + open("dpi.tiff", "rb").read()
assert d[2:4] == b"\xff\xe0"  # JFIF, dropped so that EXIF states the resolution
skip = 4 + struct.unpack(">H", d[4:6])[0]
open("quad-dpi.jpg", "wb").write(d[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + d[skip:])
PY

# Adds a property to the primary item of a HEIF file written by heif-enc (meta before mdat,
# iloc offsets from the file's start), or rewrites its ispe.
cat > heifpatch.py <<'PY'
import struct, sys

def boxes(d, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", d[at:at + 8])
        yield at, size, kind
        at += size

def find(d, start, end, path):
    for at, size, kind in boxes(d, start, end):
        if kind == path[0]:
            if len(path) == 1:
                return at, size
            body = at + 8 + (4 if kind == b"meta" else 0)
            return find(d, body, at + size, path[1:])
    raise SystemExit("no box " + repr(path))

def grow(d, ats, n):
    for at in ats:
        d[at:at + 4] = struct.pack(">I", struct.unpack(">I", d[at:at + 4])[0] + n)

src, dst, what = sys.argv[1], sys.argv[2], sys.argv[3]
d = bytearray(open(src, "rb").read())
meta, _ = find(d, 0, len(d), [b"meta"])
iprp, _ = find(d, 0, len(d), [b"meta", b"iprp"])
ipco, ipco_size = find(d, 0, len(d), [b"meta", b"iprp", b"ipco"])
ipma, _ = find(d, 0, len(d), [b"meta", b"iprp", b"ipma"])
pitm, _ = find(d, 0, len(d), [b"meta", b"pitm"])
primary = struct.unpack(">H", d[pitm + 12:pitm + 14])[0]
if what.startswith("ispe="):
    w, h = (int(v) for v in what[5:].split("x"))
    for at, size, kind in boxes(d, ipco + 8, ipco + ipco_size):
        if kind == b"ispe":
            d[at + 12:at + 20] = struct.pack(">II", w, h)
    open(dst, "wb").write(d)
    sys.exit(0)
assert what.startswith("irot=")
prop = struct.pack(">I4sB", 9, b"irot", int(what[5:]))
count = sum(1 for _ in boxes(d, ipco + 8, ipco + ipco_size))
# The new property's association, appended to the primary item's entry of ipma (version 0,
# one-byte indices, essential).
version, flags = d[ipma + 8], d[ipma + 11]
assert version == 0 and flags & 1 == 0
at = ipma + 16
entries = struct.unpack(">I", d[ipma + 12:ipma + 16])[0]
for _ in range(entries):
    item, n = struct.unpack(">HB", d[at:at + 3])
    if item == primary:
        d[at + 2] = n + 1
        d[at + 3 + n:at + 3 + n] = bytes([0x80 | (count + 1)])
        grow(d, [meta, iprp, ipma], 1)
        break
    at += 3 + n
d[ipco + ipco_size:ipco + ipco_size] = prop
grow(d, [meta, iprp, ipco], len(prop))
# mdat follows meta: every offset in iloc moves by what was added.
iloc, _ = find(d, 0, len(d), [b"meta", b"iloc"])
assert d[iloc + 8] in (0, 1)
version = d[iloc + 8]
sizes, sizes2 = d[iloc + 12], d[iloc + 13]
offset_size, length_size, base_size = sizes >> 4, sizes & 15, sizes2 >> 4
assert offset_size in (0, 4) and length_size in (0, 4) and base_size in (0, 4)
n = struct.unpack(">H", d[iloc + 14:iloc + 16])[0]
at = iloc + 16
shift = len(prop) + 1
def move(at):
    d[at:at + 4] = struct.pack(">I", struct.unpack(">I", d[at:at + 4])[0] + shift)
for _ in range(n):
    at += 2 + (2 if version == 1 else 0) + 2
    method = d[at - 3] & 15 if version == 1 else 0
    if base_size and method == 0:
        move(at)
    at += base_size
    extents = struct.unpack(">H", d[at:at + 2])[0]
    at += 2
    for _ in range(extents):
        if not base_size and offset_size and method == 0:
            move(at)
        at += offset_size + length_size
open(dst, "wb").write(d)
PY

# Grey (4:0:0) images.
heif-enc -q 60 grey.png -o "$data/grey.heic"
avifenc -s 8 -y 400 grey.png "$data/grey.avif" >/dev/null
heif-enc -q 60 -b 10 grey16.png -o "$data/grey-10bit.heic"
avifenc -s 8 -y 400 -d 12 grey16.png "$data/grey-12bit.avif" >/dev/null
# Deep samples (16-bit input, as the encoders need for them), in AVIF with the sRGB colour space
# (avifenc's default nclx).
heif-enc -q 60 -b 10 grad16.png -o "$data/grad16-10bit.heic"
heif-enc -q 60 -b 12 -p chroma=444 grad16.png -o "$data/grad16-12bit-444.heic"
avifenc -s 8 -d 10 grad16.png "$data/grad-10bit.avif" >/dev/null
# 12-bit 4:2:0 with Display P3 primaries and the sRGB curve: a colour space to convert from.
avifenc -s 8 -d 12 -y 420 --cicp 12/13/6 grad16.png "$data/grad16-p3-12bit-420.avif" >/dev/null
# A quarter turn (irot 1: 90 degrees anticlockwise) over EXIF stating 300 x 150 dpi.
heif-enc -q 60 quad-dpi.jpg -o quad-dpi.heic
python3 heifpatch.py quad-dpi.heic "$data/quad-irot1-dpi.heic" irot=1
avifenc -s 8 --exif dpi.tiff --irot 1 quad.png "$data/quad-irot1-dpi.avif" >/dev/null
# Turns and mirrors as libavif leaves them for the reader.
avifenc -s 8 --imir 0 quad.png "$data/quad-imir0.avif" >/dev/null
avifenc -s 8 --irot 3 --imir 1 quad.png "$data/quad-irot3-imir1.avif" >/dev/null
avifenc -s 8 --irot 2 quad.png "$data/quad-irot2.avif" >/dev/null
# A long image: 400 x 60 (heif-enc makes it a grid of one 400 x 64 tile), wider than the largest
# square frame of a 26000-pixel limit; the same declaring 40000 x 60000 pixels in its ispe.
heif-enc -q 60 long.png -o "$data/long-400x60.heic"
python3 heifpatch.py "$data/long-400x60.heic" "$data/long-declares-40000x60000.heic" ispe=40000x60000
# An image sequence: three flat frames, the first the only keyframe.
avifenc -s 8 --fps 10 red.png lime.png blue.png "$data/seq-3.avifs" >/dev/null
