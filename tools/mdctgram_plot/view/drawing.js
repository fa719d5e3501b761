// Drawing: the views (one per signal shown, plus a comparison's
// difference), each a canvas whose backing store has devicePixelRatio
// device pixels per CSS pixel, every plot pixel the loudest (or quietest)
// cell it spans, read from the pyramid level that fits; over each canvas,
// the keyboard cursor's cross (readout.js moves it).

const drawing = (() => {
  "use strict";

  const { pyramidNow } = pyramid;
  const { colourIndex, dbOfLevel } = colours;
  const { spans, drawAxes, drawLowPass } = scales;
  const { served, wantTiles, tilesFor, fillFromTiles } = tiles;

  const NOT_COMPUTED = 0xffe8e8e8; // light grey (RGBA in memory order): the server's still to come

  // Synchronous: the first H after full detail builds the quietest pyramid
  function levelsOf(signal) {
    if (!state.holes) return signal.max;
    if (signal.min === null) {
      signal.min = pyramidNow(signal.base, signal.rows, C, Math.min, TOP_LEVEL);
    }
    return signal.min;
  }

  // Spans of cells as a signal holds them: [first, last] of its own cells
  // (groups of 2^shift cells in an overview) and the pyramid level that fits.
  function inCellsOf(span, shift, top) {
    const out = new Int32Array(span.length);
    for (let i = 0; i < span.length; i += 3) {
      const first = span[i] >> shift;
      const last = (span[i + 1] - 1) >> shift;
      out[i] = first;
      out[i + 1] = last;
      out[i + 2] = Math.min(top, Math.floor(Math.log2(last - first + 1)));
    }
    return out;
  }

  // Every plot pixel's level (the loudest or quietest cell), row by row
  // from the top; the columns marked in `exact` from the served tiles of
  // pane `index`, the others from its signal
  function pixelLevels(index, width, height, span, exact) {
    const signal = state.signals[index];
    const pyramidLevels = levelsOf(signal);
    const top = pyramidLevels.length - 1;
    const out = new Uint16Array(width * height);
    const quietest = state.holes;
    const columns = inCellsOf(span.columns, signal.rowShift, top);
    const lines = inCellsOf(span.lines, signal.binShift, top);
    for (let y = 0; y < height; y++) {
      const c0 = lines[3 * y];
      const c1 = lines[3 * y + 1];
      const ly = lines[3 * y + 2];
      for (let x = 0; x < width; x++) {
        if (exact !== null && exact[x]) continue;
        const l = Math.min(ly, columns[3 * x + 2]);
        const level = pyramidLevels[l];
        const r0 = columns[3 * x] >> l;
        const r1 = columns[3 * x + 1] >> l;
        const b0 = c0 >> l;
        const b1 = c1 >> l;
        let best = quietest ? 65535 : 0;
        for (let r = r0; r <= r1; r++) {
          const row = r * level.bins;
          for (let b = b0; b <= b1; b++) {
            const d = level.data[row + b];
            if (quietest ? d < best : d > best) best = d;
          }
        }
        out[y * width + x] = best;
      }
    }
    if (exact !== null) {
      const rows = inCellsOf(span.columns, 0, TOP_LEVEL);
      const bins = inCellsOf(span.lines, 0, TOP_LEVEL);
      fillFromTiles(index, out, width, height, rows, bins, exact);
    }
    return out;
  }

  // The panes the views show
  function panesShown() {
    const panes = new Set();
    for (const view of state.views) {
      panes.add(view.signal);
      if (view.reference !== undefined) panes.add(view.reference);
    }
    return [...panes];
  }

  // Served: the columns every pane shown has the tiles of (1), and asks
  // for the tiles in view; null for an embedded page
  function exactColumns(span, width) {
    if (served === null) return null;
    const panes = panesShown();
    wantTiles(panes);
    const exact = new Uint8Array(width);
    let count = 0;
    for (let x = 0; x < width; x++) {
      const first = span.columns[3 * x];
      const stop = span.columns[3 * x + 1];
      exact[x] = panes.every((pane) => tilesFor(pane, first, stop) !== null) ? 1 : 0;
      count += exact[x];
    }
    document.body.dataset.tiles = count === width ? "exact" : count > 0 ? "part" : "overview";
    return exact;
  }

  // Served, while the server computes an overview: the columns (1) whose
  // groups are not computed yet in a pane shown, drawn blank; null if none
  function pendingColumns(span, width, exact) {
    if (served === null) return null;
    const signals = panesShown().map((pane) => state.signals[pane]);
    if (signals.every((signal) => signal.complete)) return null;
    const pending = new Uint8Array(width);
    for (let x = 0; x < width; x++) {
      const first = span.columns[3 * x];
      pending[x] =
        !exact[x] && signals.some((signal) => first >> signal.rowShift >= signal.final) ? 1 : 0;
    }
    return pending;
  }

  function channelNames() {
    const names = [];
    for (const pane of meta.panes) {
      if (!names.includes(pane.channel)) names.push(pane.channel);
    }
    return names;
  }

  function paneOf(channel, recording) {
    return meta.panes.findIndex((p) => p.channel === channel && p.recording === recording);
  }

  // What each view shows; a page's views are as many as it has panes, a
  // comparison's always three
  function viewContents() {
    if (!comparing) {
      return meta.panes.map((pane, index) => ({
        kind: "levels",
        signal: index,
        name: meta.panes.length > 1 ? pane.channel : meta.recordings[0],
      }));
    }
    const channel = channelNames()[state.channel];
    const reference = paneOf(channel, 0);
    const audio = paneOf(channel, 1);
    const [refName, audioName] = meta.recordings;
    const first = state.flipped
      ? { kind: "levels", signal: audio, name: `${audioName} (flipped: A shows ${refName})` }
      : { kind: "levels", signal: reference, name: `${refName} (A flips to ${audioName})` };
    return [
      first,
      { kind: "levels", signal: audio, name: audioName },
      {
        kind: "difference",
        signal: audio,
        reference,
        name: `${audioName} minus ${refName}, dB (±${meta.difference.rangeDb})`,
      },
    ].map((view) => ({ ...view, channel }));
  }

  // Each view's figure: its caption, its canvas and the cross over the
  // canvas's plot
  function createViews() {
    const container = document.getElementById("views");
    container.textContent = "";
    state.views = viewContents().map((_, index) => {
      const figure = document.createElement("figure");
      const caption = document.createElement("figcaption");
      const plot = document.createElement("div");
      plot.className = "plot";
      const canvas = document.createElement("canvas");
      canvas.tabIndex = 0;
      canvas.id = `view-${index}`;
      canvas.setAttribute("role", "img");
      const box = document.createElement("div");
      box.className = "cross";
      box.hidden = true;
      const time = document.createElement("div");
      time.className = "cross-time";
      const frequency = document.createElement("div");
      frequency.className = "cross-frequency";
      box.append(time, frequency);
      plot.append(canvas, box);
      figure.append(caption, plot);
      container.append(figure);
      return { figure, caption, canvas, cross: { box, time, frequency } };
    });
  }

  function viewHeight(count) {
    const spare = window.innerHeight - document.getElementById("views").offsetTop - 16;
    return Math.max(150, Math.min(520, Math.floor(spare / count) - 26));
  }

  // The views' contents and captions, and their sizes for the window and
  // its devicePixelRatio
  function layOutViews() {
    const contents = viewContents();
    contents.forEach((content, index) => {
      Object.assign(state.views[index], content);
      state.views[index].caption.textContent = content.name;
      state.views[index].canvas.setAttribute("aria-label", `${content.name}: spectrogram`);
    });
    const width = Math.max(300, document.getElementById("views").clientWidth);
    const height = viewHeight(state.views.length);
    const scale = window.devicePixelRatio || 1;
    state.size = { width, height, scale };
    const [plotWidth, plotHeight] = plotSize();
    for (const view of state.views) {
      const canvas = view.canvas;
      const deviceWidth = Math.round(width * scale);
      const deviceHeight = Math.round(height * scale);
      if (canvas.width !== deviceWidth) canvas.width = deviceWidth;
      if (canvas.height !== deviceHeight) canvas.height = deviceHeight;
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
      const box = view.cross.box.style;
      box.left = `${MARGIN_LEFT}px`;
      box.top = `${MARGIN_TOP}px`;
      box.width = `${plotWidth}px`;
      box.height = `${plotHeight}px`;
    }
  }

  // The plot's width and height in CSS pixels
  function plotSize() {
    const { width, height } = state.size;
    return [width - MARGIN_LEFT, height - MARGIN_BOTTOM - MARGIN_TOP];
  }

  function paintDifference(pixels, reference, audio) {
    const low = state.ceiling - state.range;
    const quiet = Math.max(low, meta.level.roundingFloorDb) + meta.difference.nearFloorDb;
    const reach = meta.difference.rangeDb;
    const { difference, neutral } = state.palette;
    for (let i = 0; i < pixels.length; i++) {
      const r = dbOfLevel[reference[i]];
      const a = dbOfLevel[audio[i]];
      if (r <= quiet && a <= quiet) {
        pixels[i] = neutral;
      } else {
        const step = Math.max(a, low) - Math.max(r, low);
        pixels[i] = difference[colourIndex(step, -reach, reach)];
      }
    }
  }

  // Every view: its plot in device pixels (the plot's CSS edges times the
  // scale, rounded), its axes in CSS pixels
  function draw() {
    state.drawPending = false;
    layOutViews();
    const [width, height] = plotSize();
    const { scale } = state.size;
    const left = Math.round(MARGIN_LEFT * scale);
    const top = Math.round(MARGIN_TOP * scale);
    const deviceWidth = Math.round((MARGIN_LEFT + width) * scale) - left;
    const deviceHeight = Math.round((MARGIN_TOP + height) * scale) - top;
    const span = spans(deviceWidth, deviceHeight, meta.rows);
    const exact = exactColumns(span, deviceWidth);
    const pending = pendingColumns(span, deviceWidth, exact);
    const computed = new Map();
    const levelsOfSignal = (index) => {
      if (!computed.has(index)) {
        computed.set(index, pixelLevels(index, deviceWidth, deviceHeight, span, exact));
      }
      return computed.get(index);
    };
    for (const view of state.views) {
      const context = view.canvas.getContext("2d");
      const image = context.createImageData(deviceWidth, deviceHeight);
      const pixels = new Uint32Array(image.data.buffer);
      if (view.kind === "levels") {
        const levels = levelsOfSignal(view.signal);
        const palette = state.palette.levels;
        for (let i = 0; i < pixels.length; i++) pixels[i] = palette[levels[i]];
      } else {
        paintDifference(pixels, levelsOfSignal(view.reference), levelsOfSignal(view.signal));
      }
      if (pending !== null) {
        for (let i = 0; i < pixels.length; i++) {
          if (pending[i % deviceWidth]) pixels[i] = NOT_COMPUTED;
        }
      }
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.fillStyle = "#fff";
      context.fillRect(0, 0, view.canvas.width, view.canvas.height);
      context.putImageData(image, left, top);
      context.setTransform(scale, 0, 0, scale, 0, 0);
      view.canvas.dataset.plot = `${MARGIN_LEFT},${MARGIN_TOP},${width},${height}`;
      drawAxes(context, width, height);
      if (comparing) drawLowPass(context, view.channel, width, height);
    }
    for (const callback of afterDraw) callback();
  }

  const afterDraw = []; // what follows every draw (marks placed over the views)

  function onDrawn(callback) {
    afterDraw.push(callback);
  }

  function requestDraw() {
    if (!state.drawPending) {
      state.drawPending = true;
      requestAnimationFrame(draw);
    }
  }

  return { channelNames, paneOf, createViews, plotSize, draw, requestDraw, onDrawn };
})();
