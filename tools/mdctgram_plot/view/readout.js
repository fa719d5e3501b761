// The readout: the cell under the pointer (or the keyboard's cursor) in the
// line above the views, and the keyboard cursor's cross over every view.
// Neither redraws a view.

const readout = (() => {
  "use strict";

  const { dbOfLevel } = colours;
  const { frequencyOf, timeOf, vOfEdge, itemSpan } = scales;
  const { paneOf, plotSize } = drawing;
  const { served, exactReader } = tiles;

  const READ_LIMIT = 1 << 22; // cells searched for the readout's cell at most
  const MINUS = "\u2212";

  function dbText(db) {
    if (db === -Infinity) return "digital silence";
    const text = `${Math.abs(db).toFixed(1)} dBFS`;
    return db < 0 ? `${MINUS}${text}` : text;
  }

  function signedDb(value) {
    const text = `${Math.abs(value).toFixed(1)} dB`;
    return value < 0 ? `${MINUS}${text}` : `+${text}`;
  }

  // The loudest (or quietest) cell of rows [r0, r1) and coefficients [b0, b1)
  // of the signals given, by the largest (or smallest) of their levels.
  function cellOf(signal, r, b) {
    if (signal.cell !== undefined) return signal.cell(r, b); // a served tile's
    const width = C >> signal.binShift;
    return (state.holes && !signal.full ? signal.quiet : signal.base)[r * width + b];
  }

  function findCell(list, r0, r1, b0, b1) {
    const quietest = state.holes;
    let best = quietest ? 65536 : -1;
    let at = [r0, b0];
    if ((r1 - r0) * (b1 - b0) > READ_LIMIT) return at;
    for (let r = r0; r < r1; r++) {
      for (let b = b0; b < b1; b++) {
        let d = quietest ? 65535 : 0;
        for (const signal of list) {
          const level = cellOf(signal, r, b);
          d = quietest ? Math.min(d, level) : Math.max(d, level);
        }
        if (quietest ? d < best : d > best) {
          best = d;
          at = [r, b];
        }
      }
    }
    return at;
  }

  function frameText(row) {
    const first = meta.firstFrame + row * BLOCK;
    const time = timeOf(row + 0.5).toFixed(4);
    if (BLOCK === 1) return `frame ${first} at ${time} s`;
    return `frames ${first}–${first + BLOCK - 1} (the loudest of ${BLOCK}) centred at ${time} s`;
  }

  function groupFramesText(first, stop) {
    const from = meta.firstFrame + first * BLOCK;
    const to = meta.firstFrame + stop * BLOCK - 1;
    return `frames ${from}–${to} centred at ${timeOf((first + stop) / 2).toFixed(4)} s`;
  }

  // The readout of plot pixel (x, y) of `view`, in CSS pixels
  function read(view, x, y) {
    const [width, height] = plotSize();
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const [r0, r1] = itemSpan(
      state.u0 + ((state.u1 - state.u0) * x) / width,
      state.u0 + ((state.u1 - state.u0) * (x + 1)) / width,
      meta.rows,
    );
    const [b0, b1] = itemSpan(vOfEdge(height - y - 1, height), vOfEdge(height - y, height), C);
    const signals = state.signals;
    const panes = comparing ? [paneOf(view.channel, 0), paneOf(view.channel, 1)] : [view.signal];
    let shown = panes.map((pane) => signals[pane]);
    if (served !== null) {
      // The exact cells where the tiles of the pixel's rows are here
      const readers = panes.map((pane) => exactReader(pane, r0, r1));
      if (readers.every((reader) => reader !== null)) shown = readers;
    }
    const which = state.holes ? "quietest" : "loudest";
    const parts = [];
    let levels;
    if (shown[0].full) {
      if ((r1 - r0) * (b1 - b0) > 1) parts.push(`${which} of ${r1 - r0} × ${b1 - b0} cells:`);
      parts.push(`${view.channel ?? view.name}`);
      const [row, bin] = findCell(shown, r0, r1, b0, b1);
      parts.push(frameText(row), `coefficient ${bin} at ${frequencyOf(bin + 0.5).toFixed(1)} Hz`);
      levels = shown.map((signal) => dbOfLevel[cellOf(signal, row, bin)]);
    } else {
      // Only groups of cells are here yet: name the group and its loudest level
      const { rowShift, binShift } = shown[0];
      const [group, band] = findCell(
        shown,
        r0 >> rowShift,
        ((r1 - 1) >> rowShift) + 1,
        b0 >> binShift,
        ((b1 - 1) >> binShift) + 1,
      );
      const first = group << rowShift;
      const stop = Math.min(meta.rows, (group + 1) << rowShift);
      const c0 = band << binShift;
      const c1 = (band + 1) << binShift;
      const loading =
        served !== null
          ? "overview: zoom in for exact cells"
          : state.detailMissing
            ? "no full detail"
            : "full detail loading";
      parts.push(
        `${which} group of ${stop - first} × ${c1 - c0} cells (${loading}):`,
        `${view.channel ?? view.name}`,
        groupFramesText(first, stop),
        `coefficients ${c0}–${c1 - 1} at ${frequencyOf(c0 + 0.5).toFixed(1)}–` +
          `${frequencyOf(c1 - 0.5).toFixed(1)} Hz`,
      );
      levels = shown.map((signal) => dbOfLevel[cellOf(signal, group, band)]);
      if (shown.some((signal) => signal.final !== undefined && group >= signal.final)) {
        const text = [...parts, "not computed yet"].join(" · ").replace(": · ", ": ");
        document.getElementById("readout").textContent = text;
        return;
      }
    }
    if (comparing) {
      const [refName, audioName] = meta.recordings;
      parts.push(`${refName} ${dbText(levels[0])}`, `${audioName} ${dbText(levels[1])}`);
      const [r, a] = levels;
      if (r === -Infinity && a === -Infinity) {
        parts.push("difference 0 dB (both silent)");
      } else if (r === -Infinity || a === -Infinity) {
        parts.push("difference: one is digital silence");
      } else {
        parts.push(`difference ${signedDb(a - r)}`);
      }
    } else {
      parts.push(dbText(levels[0]));
    }
    const text = parts.join(" · ").replace(": · ", ": ");
    const element = document.getElementById("readout");
    if (element.textContent !== text) element.textContent = text;
  }

  // The readout of the cursor's cell, if there is a cursor
  function readCursor() {
    const cursor = state.cursor;
    if (cursor !== null) read(state.views[cursor.view] ?? state.views[0], cursor.x, cursor.y);
  }

  // The cross through the keyboard cursor's pixel over every view; none
  // while the pointer reads
  function placeCross() {
    const cursor = state.cursor;
    const shown = cursor !== null && cursor.keyboard === true;
    for (const { cross } of state.views) {
      cross.box.hidden = !shown;
      if (shown) {
        cross.time.style.left = `${cursor.x}px`;
        cross.frequency.style.top = `${cursor.y}px`;
      }
    }
  }

  return { read, readCursor, placeCross };
})();
