#!/usr/bin/env python3
"""Checks the output of bench/upright.sh.

    upright_check.py OUT PDF...          every page upright, and its remaining tilt
    upright_check.py --accuracy TRUTH.txt PDF   word accuracy of the PDF's text, page by page

Upright: each page rendered at 150 dpi by pdftoppm and given to `tesseract --psm 0` (its own
orientation detection, at full effort: not the shortened one pagrim uses); "Rotate: 0" is upright.
Tilt: the page's content stream turns the image by a matrix "cos -sin sin cos e f cm" (clockwise
by the angle); the page was tilted clockwise by the angle in OUT/angles.txt; what remains is
their sum. A page without such a matrix was not straightened (remaining tilt: all of it).
Accuracy: the words of each page (pdftotext, split at white space) against the words of the
same page of TRUTH (pages split at form feeds), as a longest common subsequence; the total over
all pages, in per cent.
"""
import difflib
import math
import os
import re
import subprocess
import sys
import tempfile


def page_count(pdf):
    out = subprocess.run(["pdfinfo", pdf], check=True, capture_output=True, text=True).stdout
    return int(re.search(r"Pages:\s+(\d+)", out).group(1))


def content(pdf, page):
    out = subprocess.run(["mutool", "show", "-b", pdf, f"pages/{page}/Contents"], capture_output=True)
    return out.stdout.decode("latin-1")


def tilt(pdf, page):
    """The clockwise turn of the page's first matrix with a rotation, in degrees (0: none)."""
    number = r"(-?[\d.]+)"
    for m in re.finditer(r"\s".join([number] * 6) + r"\s+cm", content(pdf, page)):
        a, b, c, d = (float(m.group(i)) for i in range(1, 5))
        if abs(b) > 1e-9 and abs(a) > 1e-9 and abs(a - d) < 1e-6 and abs(b + c) < 1e-6:
            return math.degrees(math.atan2(-b, a))
    return 0.0


def rotate_needed(pdf, page, folder):
    base = os.path.join(folder, f"p{page}")
    subprocess.run(["pdftoppm", "-r", "150", "-gray", "-png", "-singlefile", "-f", str(page),
                    "-l", str(page), pdf, base], check=True)
    out = subprocess.run(["tesseract", base + ".png", "-", "--psm", "0", "--dpi", "150"],
                         capture_output=True, text=True, env={**os.environ, "OMP_THREAD_LIMIT": "1"})
    m = re.search(r"Rotate: (\d+)", out.stdout + out.stderr)
    c = re.search(r"Orientation confidence: ([\d.]+)", out.stdout + out.stderr)
    return (int(m.group(1)) if m else -1), (float(c.group(1)) if c else 0.0)


def check(out, pdfs):
    angles = {}
    with open(os.path.join(out, "angles.txt")) as f:
        next(f)
        for line in f:
            n, turn, skew = line.split()
            angles[int(n)] = (int(turn), float(skew))
    for pdf in pdfs:
        upright = 0
        residuals = []
        wrong = []
        with tempfile.TemporaryDirectory() as folder:
            for page in range(1, page_count(pdf) + 1):
                turn, skew = angles[page]
                rotate, conf = rotate_needed(pdf, page, folder)
                if rotate == 0:
                    upright += 1
                else:
                    wrong.append(f"page {page} (turned {turn}): Rotate {rotate}, confidence {conf:.1f}")
                residuals.append(abs(skew + tilt(pdf, page)))
        print(f"{os.path.basename(pdf)}: upright {upright}/{len(residuals)}; remaining tilt: "
              f"max {max(residuals):.3f}, mean {sum(residuals) / len(residuals):.3f} degrees; "
              f"pages over 0.2: {sum(r > 0.2 for r in residuals)}")
        for w in wrong:
            print("  not upright: " + w)


def accuracy(truth_path, pdf):
    truth_pages = open(truth_path, encoding="utf-8").read().split("\f")
    text = subprocess.run(["pdftotext", pdf, "-"], check=True, capture_output=True, text=True).stdout
    pages = text.split("\f")
    total = found = 0
    for i in range(page_count(pdf)):
        t = truth_pages[i].split()
        w = pages[i].split() if i < len(pages) else []
        sm = difflib.SequenceMatcher(None, t, w, autojunk=False)
        total += len(t)
        found += sum(b.size for b in sm.get_matching_blocks())
    return 100.0 * found / max(1, total)


if __name__ == "__main__":
    if sys.argv[1] == "--accuracy":
        print(f"{accuracy(sys.argv[2], sys.argv[3]):.2f} %")
    else:
        check(sys.argv[1], sys.argv[2:])
