// The served page's levels (meta.served, from mdctgram-plot --serve): each
// pane's overview from /overview/P, then, zoomed in to VISIBLE_ROWS rows
// or fewer, tiles of every frame's exact levels from /tile/P for the
// stretch in view, fetched as the view moves. A bounded number of tiles
// is kept (the farthest from the view go first); a column of the plot is
// drawn from the tiles once every pane shown has them, from the overview
// until then. Every request carries the page's token (from its address).

const tiles = (() => {
  "use strict";

  const { pyramidNow } = pyramid;
  const { overviewShape, overviewOf } = loading;

  const served = meta.served ?? null;
  const TOKEN =
    served === null ? "" : (new URLSearchParams(location.search).get("token") ?? served.token);
  // Rows asked for at once: few enough to come quickly at single frames
  const TILE_ROWS = served === null ? 1 : Math.min(served.tileRows, 512);
  const VISIBLE_ROWS = 8192; // rows in view at most for the tiles to be fetched
  const KEPT_ROWS = 4 * VISIBLE_ROWS; // rows of tiles kept of all panes together
  const KEPT_TILES = Math.max(1, Math.floor(KEPT_ROWS / TILE_ROWS));
  const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

  // Per pane: Map of a tile's first row to {first, rows, max, min}
  const kept = [];
  const fetching = new Map(); // `${pane}:${first}` -> AbortController
  let onArrival = () => {};

  function address(path, params = {}) {
    return `${path}?${new URLSearchParams({ token: TOKEN, ...params })}`;
  }

  function pause(milliseconds) {
    return new Promise((done) => setTimeout(done, milliseconds));
  }

  // uint16 little-endian levels from a response's bytes
  function levelsOf(buffer) {
    if (LITTLE_ENDIAN) return new Uint16Array(buffer);
    const view = new DataView(buffer);
    const out = new Uint16Array(buffer.byteLength / 2);
    for (let i = 0; i < out.length; i++) out[i] = view.getUint16(2 * i, true);
    return out;
  }

  // The response at `path`, asked for again while the server answers 503
  // (still computing), after the pause it names
  async function fetchAnswer(path, params, signal, waiting = () => {}) {
    for (;;) {
      const response = await fetch(address(path, params), { signal });
      if (response.status === 503) {
        waiting();
        const seconds = Number(response.headers.get("Retry-After"));
        await pause(1000 * (Number.isFinite(seconds) && seconds > 0 ? seconds : 1));
        continue;
      }
      if (!response.ok) {
        throw new Error(`${path}: the server answered ${response.status} ${response.statusText}`);
      }
      return response;
    }
  }

  async function fetchLevels(path, params, signal) {
    const response = await fetchAnswer(path, params, signal);
    return levelsOf(await response.arrayBuffer());
  }

  // A pane's overview from the server, as loading.loadOverview gives an
  // embedded one, with `complete`: false while the server is still
  // computing it (its groups from `complete` on are not final).
  // Asked for as far as it goes (partial=1), so that the views show at once.
  async function loadServedOverview(index, waiting) {
    const shape = overviewShape(index);
    const { rows, count } = shape;
    const path = `/overview/${index}`;
    const response = await fetchAnswer(path, { partial: 1 }, undefined, waiting);
    const said = response.headers.get("X-Overview-Rows");
    const both = levelsOf(await response.arrayBuffer());
    if (both.length !== 2 * count) {
      throw new Error(`${path}: ${both.length} levels, not the ${2 * count} expected`);
    }
    if (kept[index] === undefined) kept[index] = new Map();
    return {
      ...overviewOf(shape, both),
      complete: said === null || Number(said) >= rows,
      done: said === null ? 1 : Math.min(1, Number(said) / rows),
      final: said === null ? rows : Number(said), // groups 0 ... final - 1 are final
    };
  }

  // Asks for an overview the server is still computing every second, each
  // answer given to `use`, until it is complete
  async function completeOverview(index, use) {
    for (;;) {
      await pause(1000);
      const signal = await loadServedOverview(index);
      use(signal);
      if (signal.complete) return;
    }
  }

  // The rows [first, stop) in view, or null when too many are for tiles
  function rowsInView() {
    const first = Math.max(0, Math.floor(state.u0));
    const stop = Math.min(meta.rows, Math.ceil(state.u1));
    return stop - first <= VISIBLE_ROWS ? [first, stop] : null;
  }

  function tileFirsts(first, stop) {
    const out = [];
    for (let t = first - (first % TILE_ROWS); t < stop; t += TILE_ROWS) out.push(t);
    return out;
  }

  function distance(first, centre) {
    return Math.abs(first + TILE_ROWS / 2 - centre);
  }

  // Keeps KEPT_TILES tiles at most, those nearest the view; the tiles in
  // view (`needed`) always stay.
  function dropFarTiles(needed, centre) {
    const all = [];
    kept.forEach((map, pane) => {
      for (const first of map.keys()) all.push([pane, first]);
    });
    if (all.length <= KEPT_TILES) return;
    all.sort((a, b) => distance(b[1], centre) - distance(a[1], centre));
    let count = all.length;
    for (const [pane, first] of all) {
      if (count <= KEPT_TILES) break;
      if (needed.has(`${pane}:${first}`)) continue;
      kept[pane].delete(first);
      count--;
    }
  }

  async function fetchTile(pane, first, key, controller) {
    try {
      const rows = Math.min(TILE_ROWS, meta.panes[pane].rows - first);
      const data = await fetchLevels(
        `/tile/${pane}`,
        { first, rows: TILE_ROWS },
        controller.signal,
      );
      if (data.length !== rows * C) {
        throw new Error(`/tile/${pane}: ${data.length} levels, not the ${rows * C} expected`);
      }
      kept[pane].set(first, {
        first,
        rows,
        data,
        max: pyramidNow(data, rows, C, Math.max, TOP_LEVEL),
        min: null,
      });
      onArrival(null);
    } catch (error) {
      if (error.name !== "AbortError") onArrival(error);
    } finally {
      fetching.delete(key);
    }
  }

  // Asks for the tiles of `panes` in view that are not here yet (the
  // nearest the view's centre first), gives up those no longer in view,
  // and drops far ones.
  function wantTiles(panes) {
    if (served === null) return;
    const span = rowsInView();
    const needed = new Set();
    const centre = (state.u0 + state.u1) / 2;
    if (span !== null) {
      const firsts = tileFirsts(...span).sort((a, b) => distance(a, centre) - distance(b, centre));
      for (const first of firsts) {
        for (const pane of panes) {
          const key = `${pane}:${first}`;
          needed.add(key);
          if (kept[pane].has(first) || fetching.has(key)) continue;
          const controller = new AbortController();
          fetching.set(key, controller);
          fetchTile(pane, first, key, controller);
        }
      }
    }
    for (const [key, controller] of fetching) {
      if (!needed.has(key)) controller.abort();
    }
    dropFarTiles(needed, centre);
  }

  // The tiles of `pane` holding rows [first, stop), in order, or null if
  // any is missing (or the stretch is too long for tiles)
  function tilesFor(pane, first, stop) {
    if (served === null || kept[pane] === undefined) return null;
    const out = [];
    for (const t of tileFirsts(first, stop)) {
      const tile = kept[pane].get(t);
      if (tile === undefined) return null;
      out.push(tile);
    }
    return out;
  }

  function levelsOfTile(tile) {
    if (!state.holes) return tile.max;
    if (tile.min === null) tile.min = pyramidNow(tile.data, tile.rows, C, Math.min, TOP_LEVEL);
    return tile.min;
  }

  // Fills the plot pixels of the columns marked in `exact` with the
  // loudest (or quietest) cell each spans, read from the pane's tiles, as
  // drawing.js reads a pyramid. columns and lines: [first, last, level]
  // per column and line of pixels, in rows and coefficients.
  function fillFromTiles(pane, out, width, height, columns, lines, exact) {
    const quietest = state.holes;
    for (let x = 0; x < width; x++) {
      if (!exact[x]) continue;
      const first = columns[3 * x];
      const last = columns[3 * x + 1];
      const parts = tilesFor(pane, first, last + 1).map((tile) => {
        const a = Math.max(first, tile.first) - tile.first;
        const b = Math.min(last, tile.first + tile.rows - 1) - tile.first;
        return [levelsOfTile(tile), a, b, Math.floor(Math.log2(b - a + 1))];
      });
      for (let y = 0; y < height; y++) {
        const c0 = lines[3 * y];
        const c1 = lines[3 * y + 1];
        const ly = lines[3 * y + 2];
        let best = quietest ? 65535 : 0;
        for (const [levels, a, b, lx] of parts) {
          const l = Math.min(ly, lx);
          const level = levels[l];
          const b0 = c0 >> l;
          const b1 = c1 >> l;
          for (let r = a >> l; r <= b >> l; r++) {
            const row = r * level.bins;
            for (let k = b0; k <= b1; k++) {
              const d = level.data[row + k];
              if (quietest ? d < best : d > best) best = d;
            }
          }
        }
        out[y * width + x] = best;
      }
    }
  }

  // A reader of pane's exact cells over rows [first, stop): {cell(r, b)},
  // or null where its tiles are not all here
  function exactReader(pane, first, stop) {
    const list = tilesFor(pane, first, stop);
    if (list === null) return null;
    return {
      full: true,
      cell(r, b) {
        const tile = list[Math.floor((r - list[0].first) / TILE_ROWS)];
        return tile.data[(r - tile.first) * C + b];
      },
    };
  }

  // Whether the tiles are fetching and how many are kept, for the line under the controls
  function status() {
    let count = 0;
    for (const map of kept) count += map === undefined ? 0 : map.size;
    return { fetching: fetching.size, kept: count, inView: rowsInView() !== null };
  }

  function whenTilesArrive(callback) {
    onArrival = callback;
  }

  return {
    served,
    address,
    VISIBLE_ROWS,
    loadServedOverview,
    completeOverview,
    wantTiles,
    tilesFor,
    fillFromTiles,
    exactReader,
    status,
    whenTilesArrive,
  };
})();
