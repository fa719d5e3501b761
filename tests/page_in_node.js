// The script of a page that mdctgram-plot wrote, run under Node with a few
// stand-ins for the browser: it reads out cells and draws the axes of the
// views it is asked for, and prints what a user would read.
//
//   node page_in_node.js PAGE.html VIEWS.json
//
// VIEWS.json: a list of {width, height, u0, u1, v0, v1, points: [[x, y], ...]},
// the plot's size in CSS pixels, the rows (u) and coefficients (v) it shows
// and the plot pixels to read. Prints a JSON list, one per view, of
// {readouts: [text per point], time: [[label, x]], frequency: [[label, y]]}:
// each axis label with its tick's place in plot pixels (x from the plot's
// left, y from its top).

"use strict";

const fs = require("node:fs");
const vm = require("node:vm");
const zlib = require("node:zlib");

const [pagePath, viewsPath] = process.argv.slice(2);
const page = fs.readFileSync(pagePath, "utf8");
const views = JSON.parse(fs.readFileSync(viewsPath, "utf8"));

function elements(pattern) {
  return Array.from(page.matchAll(pattern), (match) => match[1]);
}

const metaText = elements(/<script type="application\/json" id="meta">([\s\S]*?)<\/script>/g)[0];
const script = elements(/<script>\n([\s\S]*?)<\/script>/g)[0];
const meta = JSON.parse(metaText);

// A pane's full levels: base64 pieces of one zlib stream of the low bytes,
// then the high bytes.
function levels(index) {
  const opening = `<script type="application/octet-stream" class="levels" data-pane="${index}">`;
  const pieces = elements(new RegExp(`${opening}([^<]*)</script>`, "g"));
  const bytes = zlib.inflateSync(Buffer.concat(pieces.map((text) => Buffer.from(text, "base64"))));
  const count = bytes.length / 2;
  const out = new Uint16Array(count);
  for (let i = 0; i < count; i++) out[i] = bytes[i] | (bytes[count + i] << 8);
  return out;
}

function stub() {
  return new Proxy(
    { textContent: "", style: {}, dataset: {}, hidden: false },
    {
      get(target, name) {
        if (name in target) return target[name];
        return () => stub();
      },
    },
  );
}

const found = new Map([["meta", { textContent: metaText }]]);
const document = {
  readyState: "complete",
  body: stub(),
  getElementById(id) {
    if (!found.has(id)) found.set(id, stub());
    return found.get(id);
  },
  querySelectorAll: () => [],
  querySelector: () => stub(),
  createElement: () => stub(),
  addEventListener() {},
};
const context = vm.createContext({
  document,
  window: {},
  performance: { now: () => 0 },
  requestAnimationFrame() {},
  console,
});
// The page's start stops where it would need DecompressionStream, which
// this context lacks; what it defines stays to be used below.
process.on("unhandledRejection", () => {});
vm.runInContext(script, context);

context.fullLevels = meta.panes.map((_, index) => levels(index));
context.views = views;
const out = vm.runInContext(
  `
  state.signals = fullLevels.map((base, index) => ({
    rows: meta.panes[index].rows, max: [{ data: base, bins: C }], min: null, base,
    rowShift: 0, binShift: 0, full: true,
  }));
  views.map((view) => {
    Object.assign(state, { u0: view.u0, u1: view.u1, v0: view.v0, v1: view.v1 });
    state.size = {
      width: view.width + MARGIN_LEFT,
      height: view.height + MARGIN_BOTTOM + MARGIN_TOP,
      scale: 1,
    };
    const shown = { signal: 0, name: meta.panes[0].name };
    const readouts = view.points.map(([x, y]) => {
      readout.read(shown, x, y);
      return document.getElementById("readout").textContent;
    });
    const ticks = [];
    const labels = [];
    const context = {
      measureText: (text) => ({ width: 7 * text.length }),
      fillRect: (x, y, w, h) => ticks.push([x, y, w, h]),
      fillText: (text, x, y) => labels.push([text, x, y]),
      strokeRect() {}, save() {}, restore() {}, setLineDash() {}, beginPath() {},
      moveTo() {}, lineTo() {}, stroke() {},
    };
    scales.drawAxes(context, view.width, view.height);
    const nearest = (value, places) =>
      places.reduce(
        (best, place) => (Math.abs(place - value) < Math.abs(best - value) ? place : best),
        Infinity,
      );
    // Time ticks are 1 x 5 pixels, frequency ticks 5 x 1.
    const timeTicks = ticks.filter(([, , w, h]) => w === 1 && h === 5)
      .map(([x]) => x - MARGIN_LEFT);
    const frequencyTicks = ticks.filter(([, , w, h]) => w === 5 && h === 1)
      .map(([, y]) => y - MARGIN_TOP);
    const time = labels.filter(([text, x]) => x !== MARGIN_LEFT - 7 && text.endsWith(" s"))
      .map(([text, x]) => [text, nearest(x - MARGIN_LEFT, timeTicks)]);
    const frequency = labels.filter(([, x]) => x === MARGIN_LEFT - 7)
      .map(([text, , y]) => [text, nearest(y - MARGIN_TOP, frequencyTicks)]);
    return { readouts, time, frequency };
  })
  `,
  context,
);
process.stdout.write(JSON.stringify(out));
