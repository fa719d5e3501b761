// Loading: each signal's overview, at once, then its full levels and their
// pyramid by maximum, in the Worker (worker.js) where one can be had.

const loading = (() => {
  "use strict";

  const { inflate, joined, pyramidNow, maxPyramid } = pyramid;

  // The text of a pane's script elements of `kind` ("overview" or "levels"),
  // which leave the document once read
  function textsOf(kind, index) {
    const attribute = kind === "levels" ? "pane" : kind;
    const elements = document.querySelectorAll(`script.${kind}[data-${attribute}="${index}"]`);
    const texts = Array.from(elements, (element) => element.textContent);
    for (const element of elements) element.remove();
    return texts;
  }

  // A pane's overview geometry: its groups of 2^rowShift rows x 2^binShift
  // coefficients, how many rows and coefficients of them, and their count
  function overviewShape(index) {
    const rowShift = meta.panes[index].overviewRowShift;
    const binShift = meta.overviewBinShift;
    const rows = Math.ceil(meta.panes[index].rows / 2 ** rowShift);
    const bins = C >> binShift;
    return { rowShift, binShift, rows, bins, count: rows * bins };
  }

  // An overview pane from its levels: the loudest groups', then the quietest
  function overviewOf(shape, both) {
    const { rowShift, binShift, rows, bins, count } = shape;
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

  // A signal's overview: its loudest groups' levels, then its quietest
  async function loadOverview(index) {
    const shape = overviewShape(index);
    // The byte planes of both: low bytes of the loudest then of the quietest, then high bytes
    // At once: every pause would let the parser read on before the overview shows
    const planes = await inflate(textsOf("overview", index), 4 * shape.count);
    return overviewOf(shape, await joined(planes, 2 * shape.count, Infinity));
  }

  // The Worker, started from its script (WORKER_SCRIPT, which page.py puts
  // before the modules), or null where none can be had
  function loader() {
    if (state.worker === undefined) {
      try {
        const blob = new Blob([WORKER_SCRIPT], { type: "text/javascript" });
        state.worker = new Worker(URL.createObjectURL(blob));
      } catch {
        state.worker = null;
      }
    }
    return state.worker;
  }

  // Runs maxPyramid in the Worker (resolving to null if the Worker fails to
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
        state.worker = null;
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
    progress(1);
    const { max } = result;
    return { rows, max, min: null, base: max[0].data, rowShift: 0, binShift: 0, full: true };
  }

  function endWorker() {
    if (state.worker) state.worker.terminate();
  }

  return { overviewShape, overviewOf, loadOverview, loadSignal, endWorker };
})();
