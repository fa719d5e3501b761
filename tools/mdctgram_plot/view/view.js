// The interactive view of deep levels: every cell of every frame, zoomed
// and panned in time and frequency, coloured as it is drawn.
//
// Coordinates: a row of cells (one frame, or the loudest of a block of
// frames) sits at u = row + 1/2, a coefficient at v = coefficient + 1/2, so
// a cell's centre is its frame's centre time and its coefficient's centre
// frequency. A pixel spans [low, high) of each axis and shows the loudest
// (or, for holes, the quietest) cell whose centre lies in that span, or
// the nearest cell where none does, read from a pyramid of levels built by
// maximum (and by minimum): level l holds 2^l x 2^l cells in one.
//
// The page first shows each signal's overview, which comes before this
// script: the loudest and the quietest cell of each group of 2^a frames x
// 2^b coefficients. It draws and reads out the whole recording from those
// groups (naming the group, not a cell of it) while the browser reads the
// full levels that follow this script; once they are all inflated, the
// views switch to them.
"use strict";

const MARGIN_LEFT = 80; // room for a coefficient's centre, "17727.2 Hz"
const MARGIN_BOTTOM = 24;
const MARGIN_TOP = 4;
const TOP_LEVEL = 11; // 2048 coefficients in one
const READ_LIMIT = 1 << 22; // cells searched for the readout's cell at most
const SLICE = 1 << 22; // cells joined from their byte planes between pauses
const MINUS = "\u2212";
const LOG_FLOOR = 0.5; // a log axis starts at the centre of coefficient 0

const meta = JSON.parse(document.getElementById("meta").textContent);
const C = meta.coefficients;
const BLOCK = meta.block;
const BIN_HZ = meta.rate / (2 * C);
const comparing = meta.comparison !== null;

const state = {
  u0: 0,
  u1: Math.max(1, meta.rows),
  v0: 0,
  v1: meta.bandTop,
  log: false,
  holes: false,
  flipped: false,
  channel: 0,
  colormap: meta.colormap,
  ceiling: meta.ceilingDb,
  range: meta.rangeDb,
  cursor: null, // {view, x, y} in plot pixels, or null
};

// per pane of meta.panes: {rows, max: [levels], min: [levels] | null, base,
// rowShift, binShift, full}: full levels (shifts 0), or an overview whose
// cell (r, b) is the group of rows r * 2^rowShift... and coefficients
// b * 2^binShift...
let signals = [];
let detail = 0; // the share of the full levels loaded, 0 to 1
let detailMissing = false; // the full levels cannot be read
let views = []; // what is drawn: {figure, canvas, caption, kind, ...}
let dbOfLevel = null; // Float64Array(65536)
let colours = null; // Uint32Array(65536): RGBA of each level
let differenceColours = null; // Uint32Array(256)
let neutral = 0;
let drawPending = false;

// Levels and colours

function dbTable() {
  const level = meta.level;
  const table = new Float64Array(65536);
  for (let d = 0; d < 65536; d++) {
    table[d] = (d - level.ofOne) * level.dbPerLevel - level.fullScaleDb - level.gainDb;
  }
  table[level.silent] = -Infinity;
  return table;
}

function rgba(r, g, b) {
  return ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0;
}

function tableColours(name) {
  const table = meta.colormaps[name];
  const out = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    out[i] = rgba(table[3 * i], table[3 * i + 1], table[3 * i + 2]);
  }
  return out;
}

function colourIndex(db, low, high) {
  const index = Math.round(((db - low) / (high - low)) * 255);
  return Math.min(255, Math.max(0, Number.isNaN(index) ? 0 : index));
}

function makeColours() {
  const map = tableColours(state.colormap);
  const low = state.ceiling - state.range;
  colours = new Uint32Array(65536);
  for (let d = 0; d < 65536; d++) {
    const db = dbOfLevel[d];
    colours[d] = db === -Infinity ? 0 : map[colourIndex(db, low, state.ceiling)];
  }
  const silence = meta.digitalSilence;
  colours[meta.level.silent] = rgba(silence[0], silence[1], silence[2]);
  differenceColours = tableColours(meta.difference.map);
  const grey = meta.difference.neutral;
  neutral = rgba(grey[0], grey[1], grey[2]);
}

// Loading: base64 text, zlib-compressed byte planes, levels

function bytesOf(text) {
  if (typeof Uint8Array.fromBase64 === "function") {
    return Uint8Array.fromBase64(text);
  }
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) {
    bytes[i] = binary.charCodeAt(i);
  }
  return bytes;
}

function pause() {
  return new Promise((done) => setTimeout(done, 0));
}

// The bytes that base64 `texts` (each whole) inflate to: `size` of them
async function inflate(texts, size, progress = () => {}) {
  const stream = new DecompressionStream("deflate");
  const writer = stream.writable.getWriter();
  const writing = (async () => {
    for (const text of texts) await writer.write(bytesOf(text));
    await writer.close();
  })();
  const out = new Uint8Array(size);
  const reader = stream.readable.getReader();
  let at = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (at + value.length > size) throw new Error("more levels than the page declares");
    out.set(value, at);
    at += value.length;
    progress(at / size);
  }
  await writing;
  if (at !== size) throw new Error("fewer levels than the page declares");
  return out;
}

// Levels from their byte planes (low bytes, then high bytes), `SLICE` at a time
async function joined(planes, count, slice = SLICE) {
  const out = new Uint16Array(count);
  for (let start = 0; start < count; start += slice) {
    const stop = Math.min(count, start + slice);
    for (let i = start; i < stop; i++) {
      out[i] = planes[i] | (planes[count + i] << 8);
    }
    if (stop < count) await pause();
  }
  return out;
}

// The text of a pane's script elements of `kind` ("overview" or "levels"),
// which leave the document once read
function textsOf(kind, index) {
  const attribute = kind === "levels" ? "pane" : kind;
  const elements = document.querySelectorAll(`script.${kind}[data-${attribute}="${index}"]`);
  const texts = Array.from(elements, (element) => element.textContent);
  for (const element of elements) element.remove();
  return texts;
}

// A signal's overview: its loudest groups' levels, then its quietest
async function loadOverview(index) {
  const pane = meta.panes[index];
  const rowShift = pane.overviewRowShift;
  const binShift = meta.overviewBinShift;
  const rows = Math.ceil(pane.rows / 2 ** rowShift);
  const bins = C >> binShift;
  const count = rows * bins;
  // The byte planes of both: low bytes of the loudest then of the quietest, then high bytes
  // At once: every pause would let the parser read on before the overview shows
  const planes = await inflate(textsOf("overview", index), 4 * count);
  const both = await joined(planes, 2 * count, Infinity);
  const loudest = both.subarray(0, count);
  const quietest = both.subarray(count);
  const top = Math.log2(bins);
  return {
    rows,
    max: pyramidNow(loudest, rows, bins, Math.max, top),
    min: pyramidNow(quietest, rows, bins, Math.min, top),
    base: loudest,
    quiet: quietest,
    rowShift,
    binShift,
    full: false,
  };
}

// A signal's pyramid by maximum from its levels' base64 texts, as
// {max} or {error}, with {share} messages on the way; in a Worker, or on
// the page's own thread where no Worker can be had.
async function maxPyramid(job, post) {
  try {
    const { rows, bins, top, texts } = job;
    const count = rows * bins;
    let said = 0;
    const share = (value) => {
      if (value - said >= 0.01) {
        said = value;
        post({ share: value });
      }
    };
    const planes = await inflate(texts, 2 * count, (value) => share(0.8 * value));
    const base = await joined(planes, count);
    share(0.9);
    const max = await pyramid(base, rows, bins, Math.max, top);
    post({ max }, max.map((level) => level.data.buffer));
  } catch (error) {
    post({ error: error.message });
  }
}

// The worker's script: the functions it runs, from this script's own text
function workerSource() {
  const parts = [bytesOf, pause, inflate, joined, halved, pyramid, maxPyramid].map(String);
  return [
    '"use strict";',
    `const SLICE = ${SLICE};`,
    ...parts,
    "self.onmessage = (event) => maxPyramid(event.data, (m, t) => self.postMessage(m, t));",
  ].join("\n");
}

let worker; // undefined: not tried yet; null: none to be had

function loader() {
  if (worker === undefined) {
    try {
      const url = URL.createObjectURL(new Blob([workerSource()], { type: "text/javascript" }));
      worker = new Worker(url);
    } catch {
      worker = null;
    }
  }
  return worker;
}

// Runs maxPyramid in the worker (resolving to null if the worker fails to
// start), or here.
function runJob(job, onShare) {
  return new Promise((resolve) => {
    const post = (message) => {
      if (message.share !== undefined) onShare(message.share);
      else resolve(message);
    };
    const thread = loader();
    if (thread === null) {
      maxPyramid(job, post);
      return;
    }
    thread.onmessage = (event) => post(event.data);
    thread.onerror = (event) => {
      event.preventDefault();
      worker = null;
      resolve(null);
    };
    thread.postMessage(job);
  });
}

async function loadSignal(index, progress) {
  const rows = meta.panes[index].rows;
  const texts = textsOf("levels", index);
  if (texts.length === 0) throw new Error("the page holds no full levels (was it cut short?)");
  const job = { rows, bins: C, top: TOP_LEVEL, texts };
  let result = await runJob(job, progress);
  if (result === null) result = await runJob(job, progress); // here, after all
  if (result.error !== undefined) throw new Error(result.error);
  mark(`pyramid ${index}`);
  progress(1);
  const { max } = result;
  return { rows, max, min: null, base: max[0].data, rowShift: 0, binShift: 0, full: true };
}

// The level above `below`: the loudest (or quietest) of each 2 x 2 cells
function halved(below, pick) {
  const r = Math.ceil(below.rows / 2);
  const b = below.bins / 2;
  const data = new Uint16Array(r * b);
  const lastRow = below.rows - 1;
  for (let i = 0; i < r; i++) {
    const a = 2 * i * below.bins;
    const n = Math.min(2 * i + 1, lastRow) * below.bins;
    const out = i * b;
    for (let j = 0; j < b; j++) {
      const k = 2 * j;
      data[out + j] = pick(
        pick(below.data[a + k], below.data[a + k + 1]),
        pick(below.data[n + k], below.data[n + k + 1]),
      );
    }
  }
  return { rows: r, bins: b, data };
}

// levels[l] = {rows, bins, data}: the loudest (or quietest) of 2^l x 2^l
// cells; the page stays responsive between levels.
async function pyramid(base, rows, bins, pick, top) {
  const levels = [{ rows, bins, data: base }];
  for (let l = 1; l <= top; l++) {
    await pause();
    levels.push(halved(levels[l - 1], pick));
  }
  return levels;
}

function pyramidNow(base, rows, bins, pick, top) {
  const levels = [{ rows, bins, data: base }];
  for (let l = 1; l <= top; l++) levels.push(halved(levels[l - 1], pick));
  return levels;
}

// Synchronous: the first H after full detail builds the quietest pyramid
function levelsOf(signal) {
  if (!state.holes) return signal.max;
  if (signal.min === null) {
    signal.min = pyramidNow(signal.base, signal.rows, C, Math.min, TOP_LEVEL);
  }
  return signal.min;
}

// Axes: pixel spans to the cells they show

function frequencyOf(v) {
  return v * BIN_HZ;
}

// The time of position u on the row axis: a row's centre is its frames' centre.
function timeOf(u) {
  const frame = meta.firstFrame + (u - 0.5) * BLOCK + (BLOCK - 1) / 2;
  return (meta.halfFrame + meta.origin + frame * meta.hop) / meta.rate;
}

function uOfTime(seconds) {
  const frame = (seconds * meta.rate - meta.halfFrame - meta.origin) / meta.hop;
  return (frame - meta.firstFrame - (BLOCK - 1) / 2) / BLOCK + 0.5;
}

// v at the bottom edge of plot row y (0 at the top) and its top edge
function vOfEdge(edge, height) {
  const f = edge / height;
  if (!state.log) return state.v0 + (state.v1 - state.v0) * f;
  const a = Math.log(state.v0);
  return Math.exp(a + (Math.log(state.v1) - a) * f);
}

function yOfV(v, height) {
  let f;
  if (state.log) {
    if (v <= 0) return height;
    const a = Math.log(state.v0);
    f = (Math.log(v) - a) / (Math.log(state.v1) - a);
  } else {
    f = (v - state.v0) / (state.v1 - state.v0);
  }
  return height - f * height;
}

// The items whose centres (item + 1/2) lie in [low, high), or the nearest
function itemSpan(low, high, count) {
  let first = Math.max(0, Math.ceil(low - 0.5));
  let stop = Math.min(count, Math.ceil(high - 0.5));
  if (first >= stop) {
    first = Math.min(count - 1, Math.max(0, Math.floor((low + high) / 2)));
    stop = first + 1;
  }
  return [first, stop];
}

function spans(width, height, rows) {
  const columns = new Int32Array(3 * width);
  for (let x = 0; x < width; x++) {
    const low = state.u0 + ((state.u1 - state.u0) * x) / width;
    const high = state.u0 + ((state.u1 - state.u0) * (x + 1)) / width;
    const [a, b] = itemSpan(low, high, rows);
    columns[3 * x] = a;
    columns[3 * x + 1] = b;
  }
  const lines = new Int32Array(3 * height);
  for (let y = 0; y < height; y++) {
    const low = vOfEdge(height - y - 1, height);
    const high = vOfEdge(height - y, height);
    const [a, b] = itemSpan(low, high, C);
    lines[3 * y] = a;
    lines[3 * y + 1] = b;
  }
  return { columns, lines };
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

// Every plot pixel's level (the loudest or quietest cell), row by row from the top
function pixelLevels(signal, width, height, span) {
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
  return out;
}

// Views: one per signal shown, plus a comparison's difference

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

function viewHeight(count) {
  const spare = window.innerHeight - document.getElementById("views").offsetTop - 16;
  return Math.max(150, Math.min(520, Math.floor(spare / count) - 26));
}

function buildViews() {
  const container = document.getElementById("views");
  const contents = viewContents();
  if (views.length !== contents.length) {
    container.textContent = "";
    views = contents.map((_, index) => {
      const figure = document.createElement("figure");
      const caption = document.createElement("figcaption");
      const canvas = document.createElement("canvas");
      canvas.tabIndex = 0;
      canvas.id = `view-${index}`;
      canvas.setAttribute("role", "img");
      figure.append(caption, canvas);
      container.append(figure);
      hookView(canvas, index);
      return { figure, caption, canvas };
    });
  }
  contents.forEach((content, index) => {
    Object.assign(views[index], content);
    views[index].caption.textContent = content.name;
    views[index].canvas.setAttribute("aria-label", `${content.name}: spectrogram`);
  });
  const width = Math.max(300, container.clientWidth);
  const height = viewHeight(views.length);
  for (const view of views) {
    if (view.canvas.width !== width) view.canvas.width = width;
    if (view.canvas.height !== height) view.canvas.height = height;
  }
}

function plotSize(canvas) {
  return [canvas.width - MARGIN_LEFT, canvas.height - MARGIN_BOTTOM - MARGIN_TOP];
}

function draw() {
  drawPending = false;
  buildViews();
  const [width, height] = plotSize(views[0].canvas);
  const span = spans(width, height, meta.rows);
  const computed = new Map();
  const levelsOfSignal = (index) => {
    if (!computed.has(index)) {
      computed.set(index, pixelLevels(signals[index], width, height, span));
    }
    return computed.get(index);
  };
  for (const view of views) {
    const context = view.canvas.getContext("2d");
    const image = context.createImageData(width, height);
    const pixels = new Uint32Array(image.data.buffer);
    if (view.kind === "levels") {
      const levels = levelsOfSignal(view.signal);
      for (let i = 0; i < pixels.length; i++) pixels[i] = colours[levels[i]];
    } else {
      paintDifference(pixels, levelsOfSignal(view.reference), levelsOfSignal(view.signal));
    }
    context.fillStyle = "#fff";
    context.fillRect(0, 0, view.canvas.width, view.canvas.height);
    context.putImageData(image, MARGIN_LEFT, MARGIN_TOP);
    view.canvas.dataset.plot = `${MARGIN_LEFT},${MARGIN_TOP},${width},${height}`;
    drawAxes(context, width, height);
    if (comparing) drawLowPass(context, view.channel, width, height);
    drawCursor(context, view, width, height);
  }
}

function paintDifference(pixels, reference, audio) {
  const low = state.ceiling - state.range;
  const quiet = Math.max(low, meta.level.roundingFloorDb) + meta.difference.nearFloorDb;
  const reach = meta.difference.rangeDb;
  for (let i = 0; i < pixels.length; i++) {
    const r = dbOfLevel[reference[i]];
    const a = dbOfLevel[audio[i]];
    if (r <= quiet && a <= quiet) {
      pixels[i] = neutral;
    } else {
      const difference = Math.max(a, low) - Math.max(r, low);
      pixels[i] = differenceColours[colourIndex(difference, -reach, reach)];
    }
  }
}

function requestDraw() {
  if (!drawPending) {
    drawPending = true;
    requestAnimationFrame(draw);
  }
}

// Ticks and labels

function niceStep(span, most) {
  const raw = span / Math.max(1, most);
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const m of [1, 2, 5, 10]) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

function decimalsFor(step) {
  return Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
}

function hertz(hz, decimals) {
  if (hz >= 1000 && decimals === 0 && hz % 100 === 0) return `${hz / 1000} kHz`;
  return `${hz.toFixed(decimals)} Hz`;
}

// Ticks at the centres of the cells (0 ... count - 1, cell i spanning i to
// i + 1) shown between `from` and `to`, at most `most` of them, each
// labelled by label(centre).
function centreTicks(from, to, most, count, label) {
  const every = Math.max(1, Math.ceil((to - from) / most));
  const ticks = [];
  for (let i = Math.ceil(from - 0.5); i + 0.5 < to; i += every) {
    if (i >= 0 && i < count) ticks.push([i + 0.5, label(i + 0.5)]);
  }
  return ticks;
}

function frequencyTicks(height) {
  if (state.v1 - state.v0 <= height / 16) {
    // Few coefficients: each one's centre frequency
    return centreTicks(state.v0, state.v1, height / 16, C, (v) => hertz(frequencyOf(v), 1));
  }
  const fLow = frequencyOf(state.v0);
  const fHigh = frequencyOf(state.v1);
  if (state.log) {
    const ticks = [];
    for (let p = Math.floor(Math.log10(Math.max(fLow, 1))); 10 ** p <= fHigh; p++) {
      for (const m of [1, 2, 5]) {
        const hz = m * 10 ** p;
        if (hz >= fLow && hz <= fHigh) ticks.push([hz / BIN_HZ, hertz(hz, Math.max(0, -p))]);
      }
    }
    if (ticks.length >= 3) return ticks;
  }
  const step = niceStep(fHigh - fLow, height / 40);
  const decimals = decimalsFor(step);
  const ticks = [];
  for (let hz = Math.ceil(fLow / step) * step; hz <= fHigh; hz += step) {
    ticks.push([hz / BIN_HZ, hertz(Number(hz.toFixed(decimals)), decimals)]);
  }
  return ticks;
}

function seconds(value, decimals) {
  return `${value.toFixed(decimals)} s`;
}

function timeTicks(width) {
  if (state.u1 - state.u0 <= width / 90) {
    // Few frames: each one's centre time
    return centreTicks(state.u0, state.u1, width / 90, meta.rows, (u) => seconds(timeOf(u), 4));
  }
  const t0 = timeOf(state.u0);
  const t1 = timeOf(state.u1);
  const step = niceStep(t1 - t0, width / 110);
  const decimals = decimalsFor(step);
  const ticks = [];
  for (let t = Math.ceil(t0 / step) * step; t <= t1; t += step) {
    ticks.push([uOfTime(t), seconds(t, decimals)]);
  }
  return ticks;
}

function drawAxes(context, width, height) {
  context.fillStyle = "#111";
  context.strokeStyle = "#111";
  context.font = "12px sans-serif";
  context.textAlign = "right";
  context.textBaseline = "middle";
  let lastLabel = -Infinity; // labels closer than a line apart are left out
  for (const [v, label] of frequencyTicks(height)) {
    const y = MARGIN_TOP + yOfV(v, height);
    if (y < MARGIN_TOP - 0.5 || y > MARGIN_TOP + height + 0.5) continue;
    context.fillRect(MARGIN_LEFT - 5, Math.round(y), 5, 1);
    if (Math.abs(y - lastLabel) < 15) continue;
    lastLabel = y;
    context.fillText(label, MARGIN_LEFT - 7, Math.min(Math.max(y, 8), MARGIN_TOP + height - 4));
  }
  context.textAlign = "center";
  context.textBaseline = "top";
  const top = MARGIN_TOP + height;
  let lastEnd = -Infinity;
  for (const [u, label] of timeTicks(width)) {
    const x = MARGIN_LEFT + ((u - state.u0) / (state.u1 - state.u0)) * width;
    if (x < MARGIN_LEFT - 0.5 || x > MARGIN_LEFT + width + 0.5) continue;
    context.fillRect(Math.round(x), top, 1, 5);
    const half = context.measureText(label).width / 2;
    const at = Math.min(Math.max(x, MARGIN_LEFT + half), MARGIN_LEFT + width - half);
    if (at - half < lastEnd + 8) continue;
    lastEnd = at + half;
    context.fillText(label, at, top + 7);
  }
  context.strokeRect(MARGIN_LEFT - 0.5, MARGIN_TOP - 0.5, width + 1, height + 1);
}

function drawLowPass(context, channel, width, height) {
  const hz = meta.comparison.lowPassHz[channel];
  if (hz === null || hz === undefined) return;
  const y = MARGIN_TOP + yOfV(hz / BIN_HZ, height);
  if (y < MARGIN_TOP || y > MARGIN_TOP + height) return;
  context.save();
  context.setLineDash([8, 5]);
  context.lineWidth = 2;
  context.strokeStyle = "#00c8ff";
  context.beginPath();
  context.moveTo(MARGIN_LEFT, Math.round(y) + 0.5);
  context.lineTo(MARGIN_LEFT + width, Math.round(y) + 0.5);
  context.stroke();
  context.textAlign = "left";
  context.font = "bold 12px sans-serif";
  const below = y < MARGIN_TOP + 16;
  context.textBaseline = below ? "top" : "bottom";
  const label = `low-pass ${(hz / 1000).toFixed(2)} kHz`;
  const at = below ? y + 3 : y - 2;
  // On a dark box: legible on any colour
  const boxTop = below ? at - 1 : at - 15;
  context.fillStyle = "rgba(0, 0, 0, 0.7)";
  context.fillRect(MARGIN_LEFT + 3, boxTop, context.measureText(label).width + 6, 16);
  context.fillStyle = "#00c8ff";
  context.fillText(label, MARGIN_LEFT + 6, at);
  context.restore();
}

function drawCursor(context, view, width, height) {
  const cursor = state.cursor;
  if (cursor === null || cursor.keyboard !== true) return;
  context.save();
  context.strokeStyle = "#00e0ff";
  context.beginPath();
  context.moveTo(MARGIN_LEFT + cursor.x + 0.5, MARGIN_TOP);
  context.lineTo(MARGIN_LEFT + cursor.x + 0.5, MARGIN_TOP + height);
  context.moveTo(MARGIN_LEFT, MARGIN_TOP + cursor.y + 0.5);
  context.lineTo(MARGIN_LEFT + width, MARGIN_TOP + cursor.y + 0.5);
  context.stroke();
  context.restore();
}

// The readout: the cell under the pointer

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

function readout(view, x, y) {
  const [width, height] = plotSize(views[0].canvas);
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  const [r0, r1] = itemSpan(
    state.u0 + ((state.u1 - state.u0) * x) / width,
    state.u0 + ((state.u1 - state.u0) * (x + 1)) / width,
    meta.rows,
  );
  const [b0, b1] = itemSpan(vOfEdge(height - y - 1, height), vOfEdge(height - y, height), C);
  const shown = comparing
    ? [signals[paneOf(view.channel, 0)], signals[paneOf(view.channel, 1)]]
    : [signals[view.signal]];
  const which = state.holes ? "quietest" : "loudest";
  const parts = [];
  let levels;
  if (shown[0].full) {
    if ((r1 - r0) * (b1 - b0) > 1) parts.push(`${which} of ${r1 - r0} × ${b1 - b0} cells:`);
    parts.push(`${view.channel ?? view.name}`);
    const [row, bin] = findCell(shown, r0, r1, b0, b1);
    parts.push(frameText(row), `coefficient ${bin} at ${frequencyOf(bin + 0.5).toFixed(1)} Hz`);
    levels = shown.map((signal) => dbOfLevel[signal.base[row * C + bin]]);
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
    const loading = detailMissing ? "no full detail" : "full detail loading";
    parts.push(
      `${which} group of ${stop - first} × ${c1 - c0} cells (${loading}):`,
      `${view.channel ?? view.name}`,
      groupFramesText(first, stop),
      `coefficients ${c0}–${c1 - 1} at ${frequencyOf(c0 + 0.5).toFixed(1)}–` +
        `${frequencyOf(c1 - 0.5).toFixed(1)} Hz`,
    );
    levels = shown.map((signal) => dbOfLevel[cellOf(signal, group, band)]);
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

// Zoom and pan

function clampView() {
  const rows = Math.max(1, meta.rows);
  const spanU = Math.min(rows, Math.max(1, state.u1 - state.u0));
  const u0 = Math.min(Math.max(0, state.u0), rows - spanU);
  state.u0 = u0;
  state.u1 = u0 + spanU;
  if (state.log) {
    const ratio = Math.min(
      C / LOG_FLOOR,
      Math.max(1 + 1 / C, state.v1 / Math.max(LOG_FLOOR, state.v0)),
    );
    let v0 = Math.max(LOG_FLOOR, state.v0);
    if (v0 * ratio > C) v0 = C / ratio;
    state.v0 = v0;
    state.v1 = v0 * ratio;
  } else {
    const spanV = Math.min(C, Math.max(1, state.v1 - state.v0));
    const v0 = Math.min(Math.max(0, state.v0), C - spanV);
    state.v0 = v0;
    state.v1 = v0 + spanV;
  }
}

function zoomTime(factor, fraction) {
  const at = state.u0 + (state.u1 - state.u0) * fraction;
  state.u0 = at - (at - state.u0) * factor;
  state.u1 = at + (state.u1 - at) * factor;
  clampView();
  requestDraw();
}

function zoomFrequency(factor, fraction) {
  if (state.log) {
    const a = Math.log(state.v0);
    const b = Math.log(state.v1);
    const at = a + (b - a) * fraction;
    state.v0 = Math.exp(at - (at - a) * factor);
    state.v1 = Math.exp(at + (b - at) * factor);
  } else {
    const at = state.v0 + (state.v1 - state.v0) * fraction;
    state.v0 = at - (at - state.v0) * factor;
    state.v1 = at + (state.v1 - at) * factor;
  }
  clampView();
  requestDraw();
}

function panTime(fraction) {
  const shift = (state.u1 - state.u0) * fraction;
  state.u0 += shift;
  state.u1 += shift;
  clampView();
  requestDraw();
}

function panFrequency(fraction) {
  if (state.log) {
    const shift = (Math.log(state.v1) - Math.log(state.v0)) * fraction;
    state.v0 *= Math.exp(shift);
    state.v1 *= Math.exp(shift);
  } else {
    const shift = (state.v1 - state.v0) * fraction;
    state.v0 += shift;
    state.v1 += shift;
  }
  clampView();
  requestDraw();
}

function whole() {
  state.u0 = 0;
  state.u1 = Math.max(1, meta.rows);
  state.v0 = state.log ? LOG_FLOOR : 0;
  state.v1 = meta.bandTop;
  clampView();
  requestDraw();
}

function cursorFractions() {
  const [width, height] = plotSize(views[0].canvas);
  if (state.cursor === null) return [0.5, 0.5];
  return [(state.cursor.x + 0.5) / width, 1 - (state.cursor.y + 0.5) / height];
}

// Events

function plotPoint(canvas, event) {
  const box = canvas.getBoundingClientRect();
  return [
    Math.floor(event.clientX - box.left - MARGIN_LEFT),
    Math.floor(event.clientY - box.top - MARGIN_TOP),
  ];
}

function hookView(canvas, index) {
  let dragging = null;
  canvas.addEventListener("pointerdown", (event) => {
    canvas.setPointerCapture(event.pointerId);
    dragging = { x: event.clientX, y: event.clientY };
  });
  canvas.addEventListener("pointerup", () => {
    dragging = null;
  });
  canvas.addEventListener("pointermove", (event) => {
    const [x, y] = plotPoint(canvas, event);
    if (dragging !== null) {
      const [width, height] = plotSize(canvas);
      panTime(-(event.clientX - dragging.x) / width);
      panFrequency((event.clientY - dragging.y) / height);
      dragging = { x: event.clientX, y: event.clientY };
    }
    state.cursor = { view: index, x, y, keyboard: false };
    readout(views[index], x, y);
  });
  canvas.addEventListener(
    "wheel",
    (event) => {
      event.preventDefault();
      const [x, y] = plotPoint(canvas, event);
      const [width, height] = plotSize(canvas);
      const delta = event.deltaY || event.deltaX;
      const factor = 2 ** (delta / 200);
      if (event.shiftKey) {
        zoomFrequency(factor, Math.min(1, Math.max(0, 1 - (y + 0.5) / height)));
      } else {
        zoomTime(factor, Math.min(1, Math.max(0, (x + 0.5) / width)));
      }
      state.cursor = { view: index, x, y, keyboard: false };
      requestAnimationFrame(() => readout(views[index], x, y));
    },
    { passive: false },
  );
  canvas.addEventListener("focus", () => {
    if (state.cursor === null || state.cursor.view !== index) {
      const [width, height] = plotSize(canvas);
      state.cursor = {
        view: index,
        x: Math.floor(width / 2),
        y: Math.floor(height / 2),
        keyboard: true,
      };
    }
    state.cursor.keyboard = true;
    readout(views[index], state.cursor.x, state.cursor.y);
    requestDraw();
  });
}

function moveCursor(dx, dy) {
  const [width, height] = plotSize(views[0].canvas);
  if (state.cursor === null) {
    state.cursor = { view: 0, x: Math.floor(width / 2), y: Math.floor(height / 2) };
  }
  state.cursor.keyboard = true;
  state.cursor.x = Math.min(width - 1, Math.max(0, state.cursor.x + dx));
  state.cursor.y = Math.min(height - 1, Math.max(0, state.cursor.y + dy));
  readout(views[state.cursor.view] ?? views[0], state.cursor.x, state.cursor.y);
  requestDraw();
}

function toggle(id) {
  const box = document.getElementById(id);
  box.checked = !box.checked;
  box.dispatchEvent(new Event("change"));
}

function flip() {
  if (!comparing) return;
  state.flipped = !state.flipped;
  document.getElementById("flip").setAttribute("aria-pressed", String(state.flipped));
  requestDraw();
}

function nextChannel() {
  const names = channelNames();
  if (!comparing || names.length < 2) return;
  state.channel = (state.channel + 1) % names.length;
  document.getElementById("channel").value = String(state.channel);
  requestDraw();
}

function showHelp(shown) {
  document.getElementById("help").hidden = !shown;
  document.getElementById("help-button").setAttribute("aria-expanded", String(shown));
}

const KEYS = {
  ArrowLeft: (shift) => (shift ? moveCursor(-1, 0) : panTime(-0.125)),
  ArrowRight: (shift) => (shift ? moveCursor(1, 0) : panTime(0.125)),
  ArrowUp: (shift) => (shift ? moveCursor(0, -1) : panFrequency(0.125)),
  ArrowDown: (shift) => (shift ? moveCursor(0, 1) : panFrequency(-0.125)),
  "+": () => zoomTime(0.5, cursorFractions()[0]),
  "=": () => zoomTime(0.5, cursorFractions()[0]),
  "-": () => zoomTime(2, cursorFractions()[0]),
  _: () => zoomTime(2, cursorFractions()[0]),
  "]": () => zoomFrequency(0.5, cursorFractions()[1]),
  PageUp: () => zoomFrequency(0.5, cursorFractions()[1]),
  "[": () => zoomFrequency(2, cursorFractions()[1]),
  PageDown: () => zoomFrequency(2, cursorFractions()[1]),
  0: whole,
  Home: whole,
  l: () => toggle("log"),
  h: () => toggle("holes"),
  a: flip,
  c: nextChannel,
  "?": () => showHelp(document.getElementById("help").hidden),
  Escape: () => showHelp(false),
};

function onKey(event) {
  const target = event.target;
  if (target instanceof HTMLInputElement || target instanceof HTMLSelectElement) return;
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const action = KEYS[key] ?? KEYS[event.key];
  if (action === undefined) return;
  event.preventDefault();
  action(event.shiftKey);
}

function setUpControls() {
  const select = document.getElementById("colormap");
  for (const name of meta.colormapNames) {
    const option = document.createElement("option");
    option.value = name;
    option.textContent = name;
    select.append(option);
  }
  select.value = state.colormap;
  select.addEventListener("change", () => {
    state.colormap = select.value;
    makeColours();
    requestDraw();
  });
  const ceiling = document.getElementById("ceiling");
  const range = document.getElementById("range");
  ceiling.value = String(state.ceiling);
  range.value = String(state.range);
  const levelsChanged = () => {
    const c = Number(ceiling.value);
    const r = Number(range.value);
    if (Number.isFinite(c)) state.ceiling = c;
    if (Number.isFinite(r) && r > 0) state.range = r;
    makeColours();
    requestDraw();
  };
  ceiling.addEventListener("change", levelsChanged);
  range.addEventListener("change", levelsChanged);
  document.getElementById("log").addEventListener("change", (event) => {
    state.log = event.target.checked;
    if (state.log && state.v0 < LOG_FLOOR) state.v0 = LOG_FLOOR;
    clampView();
    requestDraw();
  });
  document.getElementById("holes").addEventListener("change", (event) => {
    state.holes = event.target.checked;
    requestDraw();
  });
  document.getElementById("whole").addEventListener("click", whole);
  document.getElementById("help-button").addEventListener("click", () => {
    showHelp(document.getElementById("help").hidden);
  });
  if (comparing) {
    const flipButton = document.getElementById("flip");
    flipButton.hidden = false;
    flipButton.setAttribute("aria-pressed", "false");
    flipButton.addEventListener("click", flip);
    const names = channelNames();
    if (names.length > 1) {
      const channel = document.getElementById("channel");
      names.forEach((name, index) => {
        const option = document.createElement("option");
        option.value = String(index);
        option.textContent = name;
        channel.append(option);
      });
      document.getElementById("channel-choice").hidden = false;
      channel.addEventListener("change", () => {
        state.channel = Number(channel.value);
        requestDraw();
      });
    }
    document.getElementById("numbers").hidden = false;
    document.getElementById("summary").textContent = meta.comparison.summary.join("\n");
  }
  document.addEventListener("keydown", onKey);
  window.addEventListener("resize", requestDraw);
}

function keptText() {
  if (BLOCK === 1) return "Every frame and every coefficient is in this page.";
  return (
    `A long recording: each row of cells is the loudest of ${BLOCK} consecutive frames ` +
    "(every coefficient is kept). A page keeps every frame up to five minutes of stereo."
  );
}

// Milliseconds since the navigation at each step of loading, for benchmarks
const timings = {};

function mark(step) {
  timings[step] = Math.round(performance.now());
}

function detailText() {
  return `full detail: ${Math.floor(100 * detail)} %`;
}

function showDetail() {
  const element = document.getElementById("detail");
  if (signals.length > 0 && signals[0].full) {
    element.textContent = "Full detail: every cell this page keeps is loaded.";
    return;
  }
  const pane = meta.panes[0];
  const frames = 2 ** pane.overviewRowShift * BLOCK;
  const bins = 2 ** meta.overviewBinShift;
  element.textContent =
    `Overview: each cell drawn is the loudest (or quietest) of ${frames} frames × ` +
    `${bins} coefficients; ${detailText()}.`;
}

function documentRead() {
  if (document.readyState !== "loading") return Promise.resolve();
  return new Promise((done) => {
    document.addEventListener("DOMContentLoaded", done, { once: true });
  });
}

// The full levels of every pane, one at a time (inflating takes the main
// thread in slices, and the peak memory halves); the views switch to them
// once all are there, so that a comparison never mixes the two.
async function loadFullDetail() {
  await documentRead();
  mark("parsed");
  const full = [];
  const count = meta.panes.length;
  for (let i = 0; i < count; i++) {
    full.push(
      await loadSignal(i, (share) => {
        const now = (i + share) / count;
        if (Math.floor(100 * now) !== Math.floor(100 * detail)) {
          detail = now;
          showDetail();
        }
      }),
    );
  }
  if (worker) worker.terminate();
  signals = full;
  detail = 1;
  showDetail();
  draw();
  if (state.cursor !== null) {
    readout(views[state.cursor.view] ?? views[0], state.cursor.x, state.cursor.y);
  }
  mark("drawn");
}

async function main() {
  mark("script");
  const status = document.getElementById("readout");
  try {
    if (typeof DecompressionStream !== "function") {
      throw new Error("this browser cannot inflate the page's levels (no DecompressionStream)");
    }
    dbOfLevel = dbTable();
    makeColours();
    signals = [];
    for (let i = 0; i < meta.panes.length; i++) signals.push(await loadOverview(i));
    document.getElementById("kept").textContent = keptText();
    showDetail();
    setUpControls();
    whole();
    draw();
    mark("overview");
    status.textContent =
      "Point at a cell to read it (or Tab to a view and use Shift + arrow keys); ? for help.";
    document.body.dataset.overview = "yes";
  } catch (error) {
    status.textContent = `The page cannot show its levels: ${error.message}`;
    document.body.dataset.ready = "failed";
    throw error;
  }
  try {
    await loadFullDetail();
    document.body.dataset.ready = "yes";
  } catch (error) {
    detailMissing = true;
    document.getElementById("kept").textContent = "This page holds its overview alone.";
    document.getElementById("detail").textContent =
      `Overview only: the full levels cannot be read: ${error.message}`;
    document.body.dataset.ready = "failed";
  }
  document.body.dataset.timings = JSON.stringify(timings);
}

main();
