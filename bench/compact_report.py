#!/usr/bin/env python3
"""Scores and the report of the compact-mode bench (bench/compact.sh).

    compact_report.py score REFERENCE.txt RECOGNISED.txt
        prints "WORDS ACCURACY": the reference's words and the share of them found in the
        recognised text, each word as often as it occurs, in any order: Tesseract reads the
        columns of a newspaper page in a different order from one rendering to the next (in
        order, a longest common subsequence, the same words scored 49 % against 90 %). Words
        are compared as bench/ocr_score.py compares them (quotes, dashes and ligatures folded),
        without the punctuation at their ends.
    compact_report.py report ROWS.tsv TIMES.tsv [--commit C] [--args A] [--load L] [--check C]
                                                [--bench-seconds S] [--cores N]
        prints the markdown report: a row a page, then each goal with its median, worst and
        verdict.
"""
import argparse
import collections
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ocr_score import normalise  # noqa: E402

PUNCTUATION = ".,;:!?\"'()[]{}<>*_-"


def word_list(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        words = (normalise(w).strip(PUNCTUATION) for w in f.read().split())
        return [w for w in words if w]


def score(reference, recognised):
    truth = word_list(reference)
    found = sum((collections.Counter(truth) & collections.Counter(word_list(recognised))).values())
    print(f"{len(truth)} {found / max(1, len(truth)):.4f}")


COLUMNS = ["name", "kind", "w", "h", "source", "default", "compact", "q75", "ref", "words",
           "acc_src", "acc_compact", "acc_default", "psnr75", "psnr75_default", "psnr_full", "psnr_cairo",
           "psnr_splash", "psnr_gs", "psnr_splash_default", "seconds"]


def number(v):
    if v in ("-", ""):
        return None
    if v == "inf":
        return float("inf")
    try:
        return float(v)
    except ValueError:
        return None


def db(v):
    if v is None:
        return "–"
    return "∞" if v == float("inf") else f"{v:.1f}"


def kb(v):
    return f"{v / 1000:,.0f}".replace(",", " ")


def ratio(a, b):
    return a / b if b else float("inf")


def report(args):
    rows = []
    with open(args.rows, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != len(COLUMNS):
                continue
            r = dict(zip(COLUMNS, fields))
            for k in COLUMNS[2:]:
                if k != "ref":
                    r[k] = number(r[k])
            if r["words"] == 0:  # nothing recognised on the source: nothing to compare
                r["acc_src"] = r["acc_compact"] = r["acc_default"] = None
            rows.append(r)
    times = {"default": [], "compact": []}
    cpu = {"default": [], "compact": []}
    with open(args.times, encoding="utf-8") as f:
        for line in f:
            mode, _, wall, user, system, _rss = line.split()
            times[mode].append(float(wall))
            cpu[mode].append(float(user) + float(system))

    docs = [r for r in rows if r["kind"] == "document"]
    photos = [r for r in rows if r["kind"] == "photo"]
    out = []
    p = out.append
    p(f"## Compact mode, {len(rows)} pages ({len(docs)} document pages, {len(photos)} photographs)")
    p("")
    p(f"pagrim-convert {args.commit}, compact options `{args.args or '(none: the default mode)'}`; "
      f"{args.cores} cores; load average at the end {args.load}; the bench took "
      f"{args.bench_seconds // 60} min {args.bench_seconds % 60} s.")
    p("")
    p("Sizes in kB (PDF bytes of the page alone); ÷: how many times smaller compact is. "
      "Recognition: Tesseract word accuracy in % against the reference (truth: the known text; "
      "source-ocr: the source's own recognition, so the source scores 100); OCR default: the "
      "default mode's page rendered and read as the compact page is. PSNR in dB: "
      "75 dpi against the source reduced alike (default mode beside it), full size for "
      "photographs, and the readers against MuPDF at the page's pixel size: poppler's "
      "pdftocairo, poppler's pdftoppm (Splash; the default mode's page in brackets: Splash "
      "softens images even at 1:1) and Ghostscript. s: one compact conversion of the page "
      "alone, measured side by side with another page's work.")
    p("")
    p("| page | pixels | source | default | q75 JPEG | compact | ÷ default | ÷ q75 | ref | words "
      "| OCR source | OCR compact | Δ points | OCR default | PSNR 75 dpi (default) | PSNR full | pdftocairo "
      "| pdftoppm (default) | gs | s |")
    p("|---|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    def pct(v):
        return "–" if v is None else f"{100 * v:.1f}"

    for r in rows:
        delta = None
        if r["acc_src"] is not None and r["acc_compact"] is not None:
            delta = 100 * (r["acc_src"] - r["acc_compact"])
        words = "–" if r["words"] is None else f"{r['words']:.0f}"
        p(f"| {r['name']} | {r['w']:.0f}×{r['h']:.0f} | {kb(r['source'])} | {kb(r['default'])} "
          f"| {kb(r['q75'])} | {kb(r['compact'])} | {ratio(r['default'], r['compact']):.1f} "
          f"| {ratio(r['q75'], r['compact']):.1f} | {r['ref']} | {words} | {pct(r['acc_src'])} "
          f"| {pct(r['acc_compact'])} | {'–' if delta is None else f'{delta:+.1f}'} "
          f"| {pct(r['acc_default'])} "
          f"| {db(r['psnr75'])} ({db(r['psnr75_default'])}) | {db(r['psnr_full'])} "
          f"| {db(r['psnr_cairo'])} | {db(r['psnr_splash'])} ({db(r['psnr_splash_default'])}) "
          f"| {db(r['psnr_gs'])} | {r['seconds']:.2f} |")
    p("")

    goals = []

    def goal(text, values, limit, higher_is_better, unit="", names=None):
        values = [v for v in values if v is not None]
        if not values:
            goals.append((text, "–", "–", "no pages"))
            return
        worst = min(values) if higher_is_better else max(values)
        med = statistics.median(values)
        ok = worst >= limit if higher_is_better else worst <= limit
        who = ""
        if names:
            tied = [n for n, v in names if v == worst]
            who = " (" + ", ".join(tied[:3]) + (f" and {len(tied) - 3} more" if len(tied) > 3 else "") + ")"
        fmt = (lambda v: db(v)) if unit == "dB" else (lambda v: f"{v:.2f}")
        goals.append((text, fmt(med), fmt(worst) + who, "pass" if ok else "**FAIL**"))

    dr = [(r["name"], ratio(r["default"], r["compact"])) for r in docs]
    goal("document pages: default ÷ compact ≥ 20", [v for _, v in dr], 20, True, names=dr)
    qr = [(r["name"], ratio(r["q75"], r["compact"])) for r in docs]
    goal("document pages: q75 JPEG ÷ compact ≥ 4", [v for _, v in qr], 4, True, names=qr)
    dl = [(r["name"], 100 * (r["acc_src"] - r["acc_compact"])) for r in docs
          if r["acc_src"] is not None and r["acc_compact"] is not None]
    goal("legibility: OCR accuracy source − compact ≤ 1 point, every page", [v for _, v in dl], 1,
         False, names=dl)
    dd = [(r["name"], 100 * (r["acc_default"] - r["acc_compact"])) for r in docs
          if r["acc_default"] is not None and r["acc_compact"] is not None]
    goal("(the same against the default mode's page read alike)", [v for _, v in dd], 1, False,
         names=dd)
    lk = [(r["name"], r["psnr75"]) for r in docs]
    goal("look: compact at 75 dpi ≥ 30 dB against the source at 75 dpi", [v for _, v in lk], 30,
         True, "dB", names=lk)
    ca = [(r["name"], r["psnr_cairo"]) for r in rows]
    goal("readers: poppler (pdftocairo) and MuPDF within 35 dB, every page", [v for _, v in ca],
         35, True, "dB", names=ca)
    sp = [(r["name"], r["psnr_splash"]) for r in rows]
    goal("readers: poppler (pdftoppm) and MuPDF within 35 dB, every page", [v for _, v in sp],
         35, True, "dB", names=sp)
    spd = [(r["name"], r["psnr_splash_default"]) for r in rows]
    goal("(baseline: the same for the default mode's pages)", [v for _, v in spd], 35, True,
         "dB", names=spd)
    gs = [(r["name"], r["psnr_gs"]) for r in rows]
    goal("readers: Ghostscript and MuPDF within 35 dB, every page", [v for _, v in gs], 35, True,
         "dB", names=gs)
    pr = [(r["name"], ratio(r["default"], r["compact"])) for r in photos]
    goal("photographs: default ÷ compact ≥ 3", [v for _, v in pr], 3, True, names=pr)
    pq = [(r["name"], r["psnr_full"]) for r in photos]
    goal("photographs: ≥ 35 dB against the source", [v for _, v in pq], 35, True, "dB", names=pq)

    md = statistics.median(times["default"]) if times["default"] else None
    mc = statistics.median(times["compact"]) if times["compact"] else None
    p(f"Speed, the whole set in one call ({len(times['compact'])} runs, medians): default "
      f"{md:.2f} s wall ({statistics.median(cpu['default']):.2f} s CPU), compact {mc:.2f} s wall "
      f"({statistics.median(cpu['compact']):.2f} s CPU); the compact output passes qpdf --check: "
      f"{args.check}.")
    p("")
    sp = mc / md if md else None
    goals.append(("speed: compact ÷ default ≤ 1.5 (wall, both cores)", f"{sp:.2f}",
                  f"{max(times['compact']) / min(times['default']):.2f} (slowest ÷ fastest run)",
                  "pass" if sp is not None and sp <= 1.5 else "**FAIL**"))
    total_default = sum(r["default"] for r in docs)
    total_compact = sum(r["compact"] for r in docs)
    total_q75 = sum(r["q75"] for r in docs)
    p(f"Document pages together: default {kb(total_default)} kB, q75 JPEG {kb(total_q75)} kB, "
      f"compact {kb(total_compact)} kB ({ratio(total_default, total_compact):.1f} × and "
      f"{ratio(total_q75, total_compact):.1f} × smaller).")
    p("")
    p("| goal | median | worst | verdict |")
    p("|---|---:|---:|---|")
    for g in goals:
        p(f"| {g[0]} | {g[1]} | {g[2]} | {g[3]} |")
    print("\n".join(out))


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "score" and len(sys.argv) == 4:
        score(sys.argv[2], sys.argv[3])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["report"])
    parser.add_argument("rows")
    parser.add_argument("times")
    parser.add_argument("--commit", default="?")
    parser.add_argument("--args", default="")
    parser.add_argument("--load", default="?")
    parser.add_argument("--check", default="?")
    parser.add_argument("--bench-seconds", type=int, default=0)
    parser.add_argument("--cores", default="?")
    report(parser.parse_args())


if __name__ == "__main__":
    main()
