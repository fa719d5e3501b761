// Controls: zoom and pan (wheel, drag, keys), the pointer's and the
// keyboard's cursor, and the settings above the views. A change of what
// the views show asks for a draw; a cursor step reads out, and moves the
// cross, without one.

const controls = (() => {
  "use strict";

  const { makePalette } = colours;
  const { drawLegend } = legend;
  const { channelNames, plotSize, requestDraw } = drawing;
  const { read, placeCross } = readout;
  const { playOrStop, hear, setCursor, select: selectStretch, clearSelection } = playback;

  const CLICK_REACH = 3; // CSS pixels a click may move and stay a click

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
    const [width, height] = plotSize();
    if (state.cursor === null) return [0.5, 0.5];
    return [(state.cursor.x + 0.5) / width, 1 - (state.cursor.y + 0.5) / height];
  }

  // The pointer and the keyboard's cursor

  // The plot pixel under the pointer, in CSS pixels
  function plotPoint(canvas, event) {
    const box = canvas.getBoundingClientRect();
    return [
      Math.floor(event.clientX - box.left - MARGIN_LEFT),
      Math.floor(event.clientY - box.top - MARGIN_TOP),
    ];
  }

  // A drag pans; Shift + drag selects a stretch to play; a click places
  // the play cursor
  function hookView(canvas, index) {
    let dragging = null;
    canvas.addEventListener("pointerdown", (event) => {
      canvas.setPointerCapture(event.pointerId);
      const [x] = plotPoint(canvas, event);
      dragging = { x: event.clientX, y: event.clientY, from: x, selecting: event.shiftKey };
      dragging.start = { x: event.clientX, y: event.clientY };
    });
    canvas.addEventListener("pointerup", (event) => {
      if (dragging === null) return;
      const moved = Math.hypot(event.clientX - dragging.start.x, event.clientY - dragging.start.y);
      if (moved <= CLICK_REACH && !dragging.selecting) setCursor(plotPoint(canvas, event)[0]);
      dragging = null;
    });
    canvas.addEventListener("pointermove", (event) => {
      const [x, y] = plotPoint(canvas, event);
      if (dragging !== null && dragging.selecting) {
        selectStretch(dragging.from, x);
      } else if (dragging !== null) {
        const [width, height] = plotSize();
        panTime(-(event.clientX - dragging.x) / width);
        panFrequency((event.clientY - dragging.y) / height);
        dragging.x = event.clientX;
        dragging.y = event.clientY;
      }
      state.cursor = { view: index, x, y, keyboard: false };
      read(state.views[index], x, y);
      placeCross();
    });
    canvas.addEventListener(
      "wheel",
      (event) => {
        event.preventDefault();
        const [x, y] = plotPoint(canvas, event);
        const [width, height] = plotSize();
        const delta = event.deltaY || event.deltaX;
        const factor = 2 ** (delta / 200);
        if (event.shiftKey) {
          zoomFrequency(factor, Math.min(1, Math.max(0, 1 - (y + 0.5) / height)));
        } else {
          zoomTime(factor, Math.min(1, Math.max(0, (x + 0.5) / width)));
        }
        state.cursor = { view: index, x, y, keyboard: false };
        placeCross();
        requestAnimationFrame(() => read(state.views[index], x, y));
      },
      { passive: false },
    );
    canvas.addEventListener("focus", () => {
      if (state.cursor === null || state.cursor.view !== index) {
        const [width, height] = plotSize();
        state.cursor = {
          view: index,
          x: Math.floor(width / 2),
          y: Math.floor(height / 2),
          keyboard: true,
        };
      }
      state.cursor.keyboard = true;
      read(state.views[index], state.cursor.x, state.cursor.y);
      placeCross();
    });
  }

  function moveCursor(dx, dy) {
    const [width, height] = plotSize();
    if (state.cursor === null) {
      state.cursor = { view: 0, x: Math.floor(width / 2), y: Math.floor(height / 2) };
    }
    state.cursor.keyboard = true;
    state.cursor.x = Math.min(width - 1, Math.max(0, state.cursor.x + dx));
    state.cursor.y = Math.min(height - 1, Math.max(0, state.cursor.y + dy));
    read(state.views[state.cursor.view] ?? state.views[0], state.cursor.x, state.cursor.y);
    placeCross();
  }

  // Keys and settings

  function toggle(id) {
    const box = document.getElementById(id);
    box.checked = !box.checked;
    box.dispatchEvent(new Event("change"));
  }

  // A: the first view, and what is heard, the other recording
  function flip() {
    if (!comparing) return;
    state.flipped = !state.flipped;
    hear(state.flipped ? 1 : 0);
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
    " ": tiles.served === null ? undefined : playOrStop, // a written page scrolls as ever
    Escape: () => {
      showHelp(false);
      clearSelection();
    },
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

  function setUpColours() {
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
      makePalette();
      drawLegend();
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
      makePalette();
      drawLegend();
      requestDraw();
    };
    ceiling.addEventListener("change", levelsChanged);
    range.addEventListener("change", levelsChanged);
  }

  function setUpComparison() {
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

  // A draw whenever devicePixelRatio changes (the window moved to another
  // screen, which need not resize it)
  function watchPixelRatio() {
    const query = matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
    query.addEventListener(
      "change",
      () => {
        requestDraw();
        watchPixelRatio();
      },
      { once: true },
    );
  }

  // The settings, keys and views' events
  function setUp() {
    setUpColours();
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
    if (comparing) setUpComparison();
    state.views.forEach((view, index) => hookView(view.canvas, index));
    document.addEventListener("keydown", onKey);
    window.addEventListener("resize", requestDraw);
    watchPixelRatio();
  }

  return { setUp, whole };
})();
