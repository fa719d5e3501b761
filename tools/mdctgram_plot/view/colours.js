// Levels in dBFS, and the colours they are drawn in: the colour map's over
// the range below the ceiling, digital silence's own, and the difference's.

const colours = (() => {
  "use strict";

  function dbTable() {
    const level = meta.level;
    const table = new Float64Array(65536);
    for (let d = 0; d < 65536; d++) {
      table[d] = (d - level.ofOne) * level.dbPerLevel - level.fullScaleDb - level.gainDb;
    }
    table[level.silent] = -Infinity;
    return table;
  }

  const dbOfLevel = dbTable();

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

  // The palette of the colour map, ceiling and range chosen
  function makePalette() {
    const map = tableColours(state.colormap);
    const low = state.ceiling - state.range;
    const levels = new Uint32Array(65536);
    for (let d = 0; d < 65536; d++) {
      const db = dbOfLevel[d];
      levels[d] = db === -Infinity ? 0 : map[colourIndex(db, low, state.ceiling)];
    }
    const silence = meta.digitalSilence;
    levels[meta.level.silent] = rgba(silence[0], silence[1], silence[2]);
    const grey = meta.difference.neutral;
    state.palette = {
      levels,
      difference: tableColours(meta.difference.map),
      neutral: rgba(grey[0], grey[1], grey[2]),
    };
  }

  return { dbOfLevel, colourIndex, makePalette };
})();
