#!/usr/bin/python3
"""Judges mdctgram-plot's band-limit report and its comparison on the
corpus of real recordings (build.py), against the truth in truth.json:

    evaluate.py [--plot PATH] [--corpus DIR] [--jobs N] [--no-compare]
                [--no-baseline] [--keep DIR] [--splits SPLIT,...]

prints, per split ("tune": what thresholds may be set on; "check": what
they are checked on; "holdout": kept apart, judged once on frozen code)
and for all files: the band-limit report's verdicts
against the truth, its cut-offs within 5 %, lossless files called
band-limited, the comparison's low-pass and delay on every transcode
against its source, and how often the report claims the other traces of
lossy coding (holes) on lossy files that kept their band and on lossless
ones; then the same verdict table for baseline.py, and every wrong answer
with its file, its truth and what was said.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable, Optional

HERE = os.path.dirname(os.path.abspath(__file__))
TOLERANCE = 0.05
SPLITS = ("tune", "check", "holdout", "all")
Entry = dict[str, Any]


def load_truth(corpus: str) -> list[Entry]:
    path = os.path.join(corpus, "truth.json")
    try:
        with open(path) as f:
            entries: list[Entry] = json.load(f)
    except OSError as error:
        sys.exit(f"evaluate.py: {path}: {error.strerror} (build the corpus with build.py)")
    return entries


def reports_of(plot: str, corpus: str, entries: list[Entry], keep: str) -> dict[str, Entry]:
    """mdctgram-plot --report-only on every file, at once: path -> report."""
    out = os.path.join(keep, "reports.json")
    if os.path.exists(out):
        with open(out) as f:
            kept = {os.path.relpath(r["path"], corpus): r for r in json.load(f)}
        if all(e["path"] in kept for e in entries):
            print(f"band-limit report: the reports kept in {out}")
            return kept
    paths = [os.path.join(corpus, e["path"]) for e in entries]
    started = time.monotonic()
    done = subprocess.run([plot, "--report-only", *paths, "--report", out + ".part"],
                          stdout=subprocess.DEVNULL)
    took = time.monotonic() - started
    if done.returncode not in (0, 1, 3) or not os.path.exists(out + ".part"):
        sys.exit(f"evaluate.py: {plot} --report-only failed with status {done.returncode}")
    os.replace(out + ".part", out)
    with open(out) as f:
        reports = json.load(f)
    minutes = sum(e["seconds"] for e in entries) / 60
    print(f"band-limit report: {len(entries)} files, {minutes:.0f} audio minutes in "
          f"{took:.1f} s ({took / minutes:.3f} s per audio minute, a loaded machine's)")
    return {os.path.relpath(r["path"], corpus): r for r in reports}


def baseline_of(corpus: str, entries: list[Entry], jobs: int, keep: str) -> dict[str, Entry]:
    """baseline.py on every file: path -> {"verdict", "cutoff_hz"}."""
    out = os.path.join(keep, "baseline.tsv")
    paths = [os.path.join(corpus, e["path"]) for e in entries]
    chunks = [paths[i::jobs] for i in range(jobs)]

    def one(chunk: list[str]) -> str:
        return subprocess.run([sys.executable, os.path.join(HERE, "baseline.py"), *chunk],
                              check=True, capture_output=True, text=True).stdout

    if os.path.exists(out):
        with open(out) as f:
            texts = [f.read()]
    else:
        with ThreadPoolExecutor(jobs) as pool:
            texts = list(pool.map(one, chunks))
        with open(out, "w") as f:
            f.write("".join(texts))
    answers = {}
    for text in texts:
        for line in text.splitlines():
            verdict, cut, path = line.split("\t", 2)
            answers[os.path.relpath(path, corpus)] = {
                "verdict": verdict, "cutoff_hz": None if cut == "-" else float(cut)}
    return answers


def comparison_of(plot: str, corpus: str, entry: Entry, keep: str) -> Entry:
    """mdctgram-plot AUDIO --compare REFERENCE on one transcode: its JSON."""
    name = entry["path"].replace("/", "_")
    picture = os.path.join(keep, name + ".png")
    out = os.path.join(keep, name + ".json")
    if os.path.exists(out):
        with open(out) as f:
            kept: Entry = json.load(f)
        return kept
    done = subprocess.run([plot, os.path.join(corpus, entry["path"]), picture, "--compare",
                           os.path.join(corpus, entry["reference"]), "--report", out],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if os.path.exists(picture):
        os.remove(picture)
    if done.returncode != 0:
        return {"error": done.stderr.strip()}
    with open(out) as f:
        result: Entry = json.load(f)
    return result


def cut_of(report: Entry) -> Optional[float]:
    """The report's cut-off: that of the channel its verdict comes from."""
    for channel in report.get("channels", []):
        if channel["name"] == report.get("verdict_channel"):
            cut: Optional[float] = channel.get("cutoff_hz")
            return cut
    cuts = [c.get("cutoff_hz") for c in report.get("channels", []) if c.get("cutoff_hz")]
    return cuts[0] if cuts else None


def within(said: Optional[float], truth: Optional[float]) -> bool:
    return said is not None and truth is not None and abs(said - truth) <= TOLERANCE * truth


def judge_verdict(entry: Entry, verdict: str, cut: Optional[float]) -> tuple[str, bool]:
    """("right" | "wrong" | "no answer", cut-off within 5 % of the truth)."""
    if verdict in ("cannot-tell", "error"):
        return "no answer", False
    limited = entry["truth_cut_hz"] is not None
    if (verdict == "band-limited") != limited:
        return "wrong", False
    return "right", (not limited) or within(cut, entry["truth_cut_hz"])


def holes_claimed(report: Entry) -> bool:
    return any(c.get("holes_above_hz") is not None for c in report.get("channels", []))


def judge_low_pass(entry: Entry, comparison: Entry) -> tuple[bool, str]:
    """Whether the comparison's low-pass is right (every channel within 5 %
    of the truth, or "none" where the band was kept) and what it said."""
    if "error" in comparison:
        return False, "error: " + comparison["error"]
    said = []
    right = True
    for channel in comparison["channels"]:
        outcome = channel["low_pass"]
        hz = channel.get("low_pass_hz")
        said.append(f"{outcome} {hz:.0f} Hz" if outcome == "found" else outcome)
        if entry["truth_cut_hz"] is None:
            right &= outcome == "none"
        else:
            right &= outcome == "found" and within(hz, entry["truth_cut_hz"])
    return right, ", ".join(said)


def _rate(part: int, whole: int) -> str:
    return f"{part}/{whole} ({100 * part / whole:.0f} %)" if whole else "0/0"


def verdict_table(title: str, entries: list[Entry], answers: dict[str, tuple[str, float | None]],
                  wrong: list[str]) -> None:
    print(f"\n{title}")
    print(f"  {'split':6} {'files':>5} {'right':>6} {'wrong':>6} {'no answer':>10} "
          f"{'cut within 5%':>14} {'cut files b-l':>14} {'lossless b-l':>13}")
    for split in SPLITS:
        part = [e for e in entries if split in ("all", e["split"])]
        counts: Counter[str] = Counter()
        cut_files = cut_right = limited_called = lossless = lossless_limited = 0
        for entry in part:
            verdict, cut = answers[entry["path"]]
            outcome, close = judge_verdict(entry, verdict, cut)
            counts[outcome] += 1
            if entry["truth_cut_hz"] is not None:
                cut_files += 1
                cut_right += outcome == "right" and close
                limited_called += verdict == "band-limited"
            if entry["kind"] == "lossless":
                lossless += 1
                lossless_limited += verdict == "band-limited"
            if split == "all" and (outcome != "right" or not close):
                truth = entry["truth_cut_hz"]
                wrong.append(f"  [{entry['split']}] {entry['path']}: truth "
                             f"{'band kept' if truth is None else f'cut {truth} Hz'}; said "
                             f"{verdict} {'-' if cut is None else f'{cut:.0f} Hz'}"
                             f"{'' if outcome != 'right' else ' (cut-off off by more than 5 %)'}")
        print(f"  {split:6} {len(part):5} {counts['right']:6} {counts['wrong']:6} "
              f"{counts['no answer']:10} {_rate(cut_right, cut_files):>14} "
              f"{_rate(limited_called, cut_files):>14} {_rate(lossless_limited, lossless):>13}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--plot", default=os.path.join(HERE, "..", "..", "build",
                                                       "mdctgram-plot"),
                        help="the front-end judged (default: this tree's build)")
    parser.add_argument("--corpus", default="/work/corpus")
    parser.add_argument("--jobs", type=int, default=2, help="comparisons run at once")
    parser.add_argument("--no-compare", action="store_true", help="the report alone")
    parser.add_argument("--no-baseline", action="store_true")
    parser.add_argument("--keep", help="keep every JSON in this folder, and use those kept "
                        "there by an earlier run of the same front-end on the same corpus")
    parser.add_argument("--splits", default=",".join(SPLITS[:-1]),
                        help="judge the files of these splits only (default: every split; "
                        "leave out holdout until the code is frozen)")
    args = parser.parse_args()
    plot = os.path.abspath(args.plot)
    if not os.access(plot, os.X_OK):
        sys.exit(f"evaluate.py: {plot}: no such program (build it, or give --plot)")
    corpus = os.path.abspath(args.corpus)
    entries = [e for e in load_truth(corpus) if e["split"] in args.splits.split(",")]
    with tempfile.TemporaryDirectory(prefix="evaluate-") as scratch:
        keep = args.keep or scratch
        os.makedirs(keep, exist_ok=True)
        print(f"corpus {corpus}: {len(entries)} files; judged: {plot}")
        reports = reports_of(plot, corpus, entries, keep)
        wrong: list[str] = []
        answers = {e["path"]: (reports[e["path"]].get("verdict", "error"),
                               cut_of(reports[e["path"]])) for e in entries}
        verdict_table("band-limit report (b-l: called band-limited)", entries, answers, wrong)
        holes_table(entries, reports)
        if not args.no_compare:
            compare_table(plot, corpus, entries, keep, args.jobs, wrong)
        if not args.no_baseline:
            base = baseline_of(corpus, entries, args.jobs, keep)
            base_wrong: list[str] = []
            verdict_table("baseline.py (Hann 4096, 95th percentile, steepest 1 kHz drop)",
                          entries, {p: (b["verdict"], b["cutoff_hz"]) for p, b in base.items()},
                          base_wrong)
        print(f"\nwrong answers ({len(wrong)}):")
        print("\n".join(wrong) if wrong else "  none")
    return 0


def holes_table(entries: list[Entry], reports: dict[str, Entry]) -> None:
    print("\nholes claimed (other traces of lossy coding), by kind of file:")
    groups: dict[str, Callable[[Entry], bool]] = {
        "lossy, band kept": lambda e: e["kind"] == "lossy" and e["truth_cut_hz"] is None,
        "lossy, band cut": lambda e: e["kind"] == "lossy" and e["truth_cut_hz"] is not None,
        "real lossy tracks": lambda e: bool(e["kind"] == "unknown-real"),
        "filtered or resampled": lambda e: e["kind"] in ("filtered", "resampled"),
        "lossless": lambda e: bool(e["kind"] == "lossless"),
    }
    for split in SPLITS:
        cells = []
        for name, belongs in groups.items():
            part = [e for e in entries if belongs(e) and split in ("all", e["split"])]
            claimed = sum(holes_claimed(reports[e["path"]]) for e in part)
            cells.append(f"{name}: {_rate(claimed, len(part))}")
        print(f"  {split:6} " + "; ".join(cells))


def compare_table(plot: str, corpus: str, entries: list[Entry], keep: str, jobs: int,
                  wrong: list[str]) -> None:
    pairs = [e for e in entries if "reference" in e]
    started = time.monotonic()
    with ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(lambda e: comparison_of(plot, corpus, e, keep), pairs))
    print(f"\ncomparison, each transcode against its source ({len(pairs)} pairs, "
          f"{time.monotonic() - started:.0f} s):")
    print(f"  {'split':6} {'pairs':>5} {'low-pass right':>16} {'of cut':>14} {'of kept':>14} "
          f"{'delay exact':>14}")
    for split in SPLITS:
        rows = [(e, r) for e, r in zip(pairs, results) if split in ("all", e["split"])]
        right = cut_right = cut_all = kept_right = kept_all = delay_right = 0
        for entry, result in rows:
            ok, said = judge_low_pass(entry, result)
            right += ok
            if entry["truth_cut_hz"] is None:
                kept_all += 1
                kept_right += ok
            else:
                cut_all += 1
                cut_right += ok
            exact = result.get("delay_samples") == entry["truth_delay"]
            delay_right += exact
            if split == "all" and not ok:
                truth = entry["truth_cut_hz"]
                wrong.append(f"  [{entry['split']}] compare {entry['path']}: truth low-pass "
                             f"{'none' if truth is None else f'{truth} Hz'}; said {said}")
            if split == "all" and not exact:
                wrong.append(f"  [{entry['split']}] compare {entry['path']}: truth delay "
                             f"{entry['truth_delay']}; said {result.get('delay_samples')}")
        print(f"  {split:6} {len(rows):5} {_rate(right, len(rows)):>16} "
              f"{_rate(cut_right, cut_all):>14} {_rate(kept_right, kept_all):>14} "
              f"{_rate(delay_right, len(rows)):>14}")


if __name__ == "__main__":
    sys.exit(main())
