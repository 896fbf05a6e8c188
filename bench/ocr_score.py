#!/usr/bin/env python3
"""Scores a searchable PDF against the PDF its pages were rendered from.

    ocr_score.py SOURCE.pdf OUTPUT.pdf TEXT.txt

TEXT is the known text typeset into SOURCE; its words (split at white space) are the truth of
the accuracy. Both PDFs are read with poppler's pdftotext -bbox: OUTPUT's words are what a reader
finds in it, SOURCE's give the boxes where the words are drawn. Prints one line of "name=value"
pairs:
  words        words of the text
  found        words of the text found in the output, in order, with the same spelling (a
               longest common subsequence of the two word lists)
  accuracy     found / words
  extra        words of the output that match no word of the text
  source_ok    1 when pdftotext reads SOURCE as exactly the words of the text
  iou_all      share of the source's words found in the output whose box overlaps the source
               box with IoU >= 0.5, counting words not found as failures
  iou_found    the same share among the words found
  iou_median   median IoU of the words found
Boxes are compared in the source's page coordinates: each output page is scaled to the size of
the source page of the same number. Quotes, dashes and ligatures are normalised on both sides.
"""
import difflib
import re
import statistics
import subprocess
import sys
import unicodedata

FOLD = {0x2018: "'", 0x2019: "'", 0x201C: '"', 0x201D: '"', 0x2010: "-", 0x2011: "-",
        0x2013: "-", 0x2014: "-", 0x2212: "-", 0x00AD: ""}


def normalise(word):
    return unicodedata.normalize("NFKC", word).translate(FOLD)


def read_words(pdf):
    out = subprocess.run(["pdftotext", "-bbox", pdf, "-"], check=True, capture_output=True,
                         text=True).stdout
    words = []  # (text, page, x0, y0, x1, y1)
    sizes = []
    page = -1
    for line in out.splitlines():
        m = re.search(r'<page width="([\d.]+)" height="([\d.]+)"', line)
        if m:
            page += 1
            sizes.append((float(m.group(1)), float(m.group(2))))
            continue
        m = re.search(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*)</word>', line)
        if m:
            text = (m.group(5).replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"')
                    .replace("&apos;", "'").replace("&amp;", "&"))
            words.append((normalise(text), page, *map(float, m.group(1, 2, 3, 4))))
    return words, sizes


def iou(a, b):
    w = min(a[2], b[2]) - max(a[0], b[0])
    h = min(a[3], b[3]) - max(a[1], b[1])
    if w <= 0 or h <= 0:
        return 0.0
    inter = w * h
    return inter / ((a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter)


def main():
    source, source_sizes = read_words(sys.argv[1])
    output, output_sizes = read_words(sys.argv[2])
    with open(sys.argv[3], encoding="utf-8") as f:
        truth = [normalise(w) for w in f.read().split()]
    hypothesis = [w[0] for w in output]
    found = sum(b.size for b in difflib.SequenceMatcher(None, truth, hypothesis, autojunk=False)
                .get_matching_blocks())
    source_ok = int([w[0] for w in source] == truth)

    # Boxes: the output's words against the source's, matched the same way.
    matcher = difflib.SequenceMatcher(None, [w[0] for w in source], hypothesis, autojunk=False)
    pairs = []
    for block in matcher.get_matching_blocks():
        pairs.extend((block.a + k, block.b + k) for k in range(block.size))
    ious = []
    for i, j in pairs:
        s, o = source[i], output[j]
        if s[1] != o[1] or o[1] >= len(output_sizes) or s[1] >= len(source_sizes):
            ious.append(0.0)
            continue
        sx = source_sizes[s[1]][0] / output_sizes[o[1]][0]
        sy = source_sizes[s[1]][1] / output_sizes[o[1]][1]
        ious.append(iou(s[2:], (o[2] * sx, o[3] * sy, o[4] * sx, o[5] * sy)))
    good = sum(1 for v in ious if v >= 0.5)
    n = len(source)
    print(f"words={len(truth)} found={found} accuracy={found / len(truth):.4f} "
          f"extra={len(output) - found} source_ok={source_ok} iou_all={good / n:.4f} "
          f"iou_found={good / max(1, len(pairs)):.4f} "
          f"iou_median={statistics.median(ious) if ious else 0:.3f}")


if __name__ == "__main__":
    main()
