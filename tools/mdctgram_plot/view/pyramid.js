// Levels and their pyramid: base64 text, zlib-compressed byte planes,
// levels, and the pyramid by maximum (or minimum) of 2^l x 2^l cells.
//
// The Worker runs this file too (page.py gives it this file and
// worker.js), so nothing here uses the page or the names of the other
// modules.

const pyramid = (() => {
  "use strict";

  const SLICE = 1 << 22; // cells joined from their byte planes between pauses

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
  async function pacedPyramid(base, rows, bins, pick, top) {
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

  // A signal's pyramid by maximum from its levels' base64 texts, as
  // {max} or {error}, with {share} messages on the way; in the Worker, or
  // on the page's own thread where no Worker can be had.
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
      const max = await pacedPyramid(base, rows, bins, Math.max, top);
      post({ max }, max.map((level) => level.data.buffer));
    } catch (error) {
      post({ error: error.message });
    }
  }

  return { inflate, joined, pyramidNow, maxPyramid };
})();
