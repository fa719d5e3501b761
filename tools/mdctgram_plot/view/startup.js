// Start-up: the overviews drawn at once, then the full levels of every
// pane, the lines that say how much is loaded, and the steps' times.

(() => {
  "use strict";

  const { loadOverview, loadSignal, endWorker } = loading;
  const { makePalette } = colours;
  const { createViews, draw, requestDraw, onDrawn } = drawing;
  const { readCursor } = readout;
  const { setUp, whole } = controls;
  const { served, loadServedOverview, completeOverview, whenTilesArrive, status, VISIBLE_ROWS } =
    tiles;
  const { setUpLegend } = legend;
  const { setUpPlayback } = playback;

  function keptText() {
    if (served !== null) {
      const seconds = Math.round((VISIBLE_ROWS * meta.hop) / meta.rate);
      return (
        "Served: every frame and coefficient comes from the recording as you zoom in " +
        `(${seconds} s or less in view).`
      );
    }
    if (BLOCK === 1) return "Every frame and every coefficient is in this page.";
    return (
      `A long recording: each row of cells is the loudest of ${BLOCK} consecutive frames ` +
      "(every coefficient is kept). A page keeps every frame up to five minutes of stereo."
    );
  }

  // Milliseconds since the navigation at each step of loading, for benchmarks
  function mark(step) {
    state.timings[step] = Math.round(performance.now());
  }

  function detailText() {
    return `full detail: ${Math.floor(100 * state.detail)} %`;
  }

  function servedDetail() {
    const pane = meta.panes[0];
    const frames = 2 ** pane.overviewRowShift;
    const bins = 2 ** meta.overviewBinShift;
    const { fetching, inView } = status();
    const exact = document.body.dataset.tiles === "exact";
    const done = Math.min(...state.signals.map((signal) => signal.done));
    const computed = done < 1 ? ` (${Math.floor(100 * done)} % computed so far)` : "";
    const overview =
      `the overview${computed}: each cell the loudest (or quietest) of ${frames} frames × ` +
      `${bins} coefficients`;
    if (exact) return "Exact cells: every frame and coefficient in view.";
    if (inView && fetching > 0) return `Fetching the exact cells in view; meanwhile ${overview}.`;
    return `Shown: ${overview}; zoom in for every frame.`;
  }

  function showDetail() {
    const element = document.getElementById("detail");
    if (served !== null) {
      element.textContent = servedDetail();
      return;
    }
    if (state.signals.length > 0 && state.signals[0].full) {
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
          if (Math.floor(100 * now) !== Math.floor(100 * state.detail)) {
            state.detail = now;
            showDetail();
          }
        }),
      );
      mark(`pyramid ${i}`);
    }
    endWorker();
    state.signals = full;
    state.detail = 1;
    showDetail();
    draw();
    readCursor();
    mark("drawn");
  }

  // The served page: the overviews from the server, then tiles as the
  // views need them
  async function servedMain() {
    const line = document.getElementById("readout");
    try {
      makePalette();
      state.signals = [];
      for (let i = 0; i < meta.panes.length; i++) {
        const waiting = () => {
          line.textContent = "The server is still computing the overview…";
        };
        state.signals.push(await loadServedOverview(i, waiting));
      }
      document.getElementById("kept").textContent = keptText();
      createViews();
      setUpLegend();
      setUp();
      setUpPlayback();
      whole();
      whenTilesArrive((error) => {
        if (error !== null) line.textContent = `A tile could not be read: ${error.message}`;
        requestDraw();
        readCursor();
      });
      onDrawn(showDetail);
      draw();
      state.signals.forEach((signal, index) => {
        if (signal.complete) return;
        completeOverview(index, (more) => {
          state.signals[index] = more;
          requestDraw();
        }).catch((error) => {
          line.textContent = `The overview could not be read: ${error.message}`;
        });
      });
      mark("overview");
      line.textContent =
        "Point at a cell to read it, zoom in for every frame; Space plays; ? for help.";
      document.body.dataset.overview = "yes";
      document.body.dataset.ready = "yes";
    } catch (error) {
      line.textContent = `The page cannot show its levels: ${error.message}`;
      document.body.dataset.ready = "failed";
      throw error;
    }
    document.body.dataset.timings = JSON.stringify(state.timings);
  }

  async function main() {
    mark("script");
    if (served !== null) {
      await servedMain();
      return;
    }
    const status = document.getElementById("readout");
    try {
      if (typeof DecompressionStream !== "function") {
        throw new Error("this browser cannot inflate the page's levels (no DecompressionStream)");
      }
      makePalette();
      state.signals = [];
      for (let i = 0; i < meta.panes.length; i++) state.signals.push(await loadOverview(i));
      document.getElementById("kept").textContent = keptText();
      showDetail();
      createViews();
      setUpLegend();
      setUp();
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
      state.detailMissing = true;
      document.getElementById("kept").textContent = "This page holds its overview alone.";
      document.getElementById("detail").textContent =
        `Overview only: the full levels cannot be read: ${error.message}`;
      document.body.dataset.ready = "failed";
    }
    document.body.dataset.timings = JSON.stringify(state.timings);
  }

  main();
})();
