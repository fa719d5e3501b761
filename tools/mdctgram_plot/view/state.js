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
//
// The script is the files of view/ joined in the order page.py lists them
// (VIEW_MODULES), nothing fetched: this one, with the page's metadata and
// its one state object, then one namespace per concern, each taking what
// it uses from those before it. Before them page.py puts the Worker's
// script as a string, WORKER_SCRIPT (pyramid.js and worker.js). Lengths
// are in CSS pixels; only the canvases' backing stores count device pixels.

const MARGIN_LEFT = 80; // room for a coefficient's centre, "17727.2 Hz"
const MARGIN_BOTTOM = 24;
const MARGIN_TOP = 4;
const TOP_LEVEL = 11; // 2048 coefficients in one
const LOG_FLOOR = 0.5; // a log axis starts at the centre of coefficient 0

const meta = JSON.parse(document.getElementById("meta").textContent);
const C = meta.coefficients;
const BLOCK = meta.block;
const BIN_HZ = meta.rate / (2 * C);
const comparing = meta.comparison !== null;

// Everything that changes while the page is open
const state = {
  // What the views show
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
  cursor: null, // {view, x, y, keyboard} in plot pixels, or null

  // Per pane of meta.panes: {rows, max: [levels], min: [levels] | null,
  // base, rowShift, binShift, full}: full levels (shifts 0), or an overview
  // whose cell (r, b) is the group of rows r * 2^rowShift... and
  // coefficients b * 2^binShift...
  signals: [],
  detail: 0, // the share of the full levels loaded, 0 to 1
  detailMissing: false, // the full levels cannot be read
  worker: undefined, // the Worker building pyramids; undefined: not tried yet; null: none to be had

  // What is drawn: {figure, caption, canvas, cross, kind, signal, name, ...}
  views: [],
  size: { width: 0, height: 0, scale: 1 }, // each canvas's, in CSS pixels, and device pixels per CSS pixel
  palette: null, // {levels: RGBA of each level, difference: of each step, neutral}
  drawPending: false,

  timings: {}, // milliseconds since the navigation at each step of loading, for benchmarks
};
