// Scales and axes: rows and coefficients to time, frequency and pixels,
// pixel spans to the cells they show, and the ticks and labels of both axes
// (and a comparison's low-pass line), drawn in CSS pixels.

const scales = (() => {
  "use strict";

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

  // The rows and coefficients each column and line of pixels shows, as
  // [first, stop, -] triples, for a plot of width x height pixels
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

  return {
    frequencyOf,
    timeOf,
    uOfTime,
    vOfEdge,
    itemSpan,
    spans,
    niceStep,
    decimalsFor,
    drawAxes,
    drawLowPass,
  };
})();
