#!/usr/bin/env python3
"""Times an interactive page of mdctgram-plot in headless Chromium: from
the navigation to its first answer (the overview drawn and the readout
answering the pointer; on a page without an overview, the full levels
inflated and their pyramid built first), the slowest answer of the readout
to the pointer while the full levels load, the time to full detail, then
one redraw after a zoom, and one switch to the quietest cell per pixel.

    page_speed.py PAGE.html [--rounds 3] [--keys KEYS --screenshot OUT.png]

With --screenshot, the last round presses KEYS (one character each, after
pointing at the first view) and keeps a picture of the page.

Needs chromium (Debian's package); drives it like tests/plot_view_test.py.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from browser import Browser  # noqa: E402

READOUT = "document.getElementById('readout').textContent"


def one_round(path, keys="", screenshot=None):
    with Browser() as browser:
        start = time.monotonic()
        view = browser.open("file://" + os.path.abspath(path))
        view.wait_until("document.body && (document.body.dataset.overview || "
                        "document.body.dataset.ready)", timeout=600)
        box = view.evaluate("(() => { const r = document.getElementById('view-0')"
                            ".getBoundingClientRect(); return [r.left + 300, r.top + 100]; })()")
        view.mouse("mouseMoved", box[0], box[1])
        view.wait_until(f"{READOUT}.includes('dBFS')")
        ready = time.monotonic() - start
        stall = slowest_answer(view, box)
        view.wait_until("document.body.dataset.ready", timeout=600)
        full = time.monotonic() - start
        if screenshot:
            for key in keys:
                view.key(key, text=key)
            view.evaluate("new Promise((done) => requestAnimationFrame(() => "
                          "requestAnimationFrame(() => done(true))))")
            view.mouse("mouseMoved", box[0], box[1])
            view.screenshot(screenshot)
        redraw = timed(view, "+")
        holes = timed(view, "h")
        memory = view.evaluate("performance.memory ? performance.memory.usedJSHeapSize : 0")
        print("steps (ms since navigation):", view.evaluate("document.body.dataset.timings"))
        return ready, redraw, holes, memory / 1e6, full, stall


def slowest_answer(view, box):
    """The longest wait, in seconds, from a pointer move to the readout it
    brings, while the page loads its full levels (0 once they are there)."""
    slowest = 0.0
    step = 0
    while not view.evaluate("document.body.dataset.ready || ''"):
        step += 1
        start = time.monotonic()
        view.mouse("mouseMoved", box[0] + 40 * (step % 2), box[1])
        view.evaluate(f"{READOUT}.length")
        slowest = max(slowest, time.monotonic() - start)
        time.sleep(0.05)
    return slowest


def timed(view, key):
    """Seconds from a key to the redraw that follows it."""
    start = time.monotonic()
    view.key(key, text=key)
    view.evaluate("new Promise((done) => requestAnimationFrame(() => "
                  "requestAnimationFrame(() => done(true))))")
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--keys", default="")
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    size = os.path.getsize(args.page) / 1e6
    results = [one_round(args.page, args.keys, args.screenshot if last else None)
               for last in [False] * (args.rounds - 1) + [True]]
    for name, index in (("first answer", 0), ("slowest readout while loading", 5),
                        ("full detail", 4), ("zoom redraw", 1), ("quietest switch", 2)):
        values = [r[index] for r in results]
        print(f"{name}: median {statistics.median(values):.2f} s "
              f"(of {', '.join(f'{v:.2f}' for v in values)})")
    print(f"page: {size:.1f} MB; JS heap after loading: {results[-1][3]:.0f} MB")


if __name__ == "__main__":
    main()
