// Listening, in the served page: the recordings' audio from the server
// (an <audio> element each, /audio/K.wav, which seeks by byte ranges),
// played from the play cursor (a click) or over a selection (Shift +
// drag), the playing position a line over every view, moved each frame
// without drawing the views. In a comparison, AUDIO is heard at
// REFERENCE's time plus the measured delay and, where the comparison
// found it inverted, through a gain of -1 (Web Audio), so that switching
// (A) keeps the place and the polarity, as an A/B listener does.
//
// Times here are on the views' axis, in seconds (REFERENCE's in a
// comparison).

const playback = (() => {
  "use strict";

  const { timeOf, uOfTime } = scales;
  const { plotSize, requestDraw, onDrawn } = drawing;
  const { served, address } = tiles;

  const play = {
    cursor: null, // seconds, or null
    selection: null, // [from, to] seconds, or null
    heard: 0, // the recording heard: 0 (REFERENCE), 1 (AUDIO)
    playing: false,
    stopAt: null, // seconds, or null: the end of the recording
    elements: [],
    inverted: null, // the AudioContext that inverts AUDIO, once made
  };

  function offsetOf(recording) {
    if (recording === 0 || served.delaySamples === null) return 0;
    return served.delaySamples / meta.rate;
  }

  // The views' time of a plot's CSS pixel x, and back
  function timeAtX(x) {
    const [width] = plotSize();
    return timeOf(state.u0 + ((state.u1 - state.u0) * (x + 0.5)) / width);
  }

  function xOfTime(seconds) {
    const [width] = plotSize();
    return ((uOfTime(seconds) - state.u0) / (state.u1 - state.u0)) * width;
  }

  function createElements() {
    play.elements = served.audio.map((url, recording) => {
      const element = document.createElement("audio");
      element.preload = "metadata";
      element.src = url.includes("token=") ? url : address(url);
      element.dataset.recording = String(recording);
      element.addEventListener("ended", () => stop());
      document.body.append(element);
      return element;
    });
  }

  // AUDIO through a gain of -1 where the comparison found it inverted;
  // made on the first play (a key or click lets a page make sound)
  function invertIfNeeded() {
    if (play.inverted !== null || play.elements.length < 2 || served.polarity !== -1) return;
    try {
      const context = new AudioContext();
      const gain = context.createGain();
      gain.gain.value = -1;
      context.createMediaElementSource(play.elements[1]).connect(gain).connect(context.destination);
      play.inverted = context;
    } catch {
      play.inverted = false; // heard as it is
    }
  }

  // Each view's marks over its plot: the selection, the play cursor and
  // the playing position
  function marksOf(view) {
    if (view.marks === undefined) {
      const box = document.createElement("div");
      box.className = "marks";
      const selection = document.createElement("div");
      selection.className = "selection";
      const cursor = document.createElement("div");
      cursor.className = "play-cursor";
      const line = document.createElement("div");
      line.className = "play-line";
      box.append(selection, cursor, line);
      view.canvas.parentElement.append(box);
      view.marks = { box, selection, cursor, line };
    }
    return view.marks;
  }

  function place(element, x, width) {
    const shown = x !== null && x >= -1 && x <= width + 1;
    element.hidden = !shown;
    if (shown) element.style.left = `${x}px`;
  }

  function playingTime() {
    const element = play.elements[play.heard];
    return element.currentTime - offsetOf(play.heard);
  }

  function placeLine() {
    const [width] = plotSize();
    const x = play.playing ? xOfTime(playingTime()) : null;
    for (const view of state.views) place(marksOf(view).line, x, width);
  }

  // The marks after a draw or a change of them
  function placeMarks() {
    const [width, height] = plotSize();
    const cursor = play.cursor === null ? null : xOfTime(play.cursor);
    for (const view of state.views) {
      const marks = marksOf(view);
      Object.assign(marks.box.style, {
        left: `${MARGIN_LEFT}px`,
        top: `${MARGIN_TOP}px`,
        width: `${width}px`,
        height: `${height}px`,
      });
      place(marks.cursor, cursor, width);
      const selection = marks.selection;
      selection.hidden = play.selection === null;
      if (play.selection !== null) {
        const from = Math.max(0, xOfTime(play.selection[0]));
        const to = Math.min(width, xOfTime(play.selection[1]));
        selection.hidden = to <= from;
        selection.style.left = `${from}px`;
        selection.style.width = `${Math.max(0, to - from)}px`;
      }
    }
    placeLine();
  }

  // While playing: the line each frame; the views paged on when it leaves them
  function follow() {
    if (!play.playing) return;
    const seconds = playingTime();
    if (play.stopAt !== null && seconds >= play.stopAt) {
      stop();
      return;
    }
    const u = uOfTime(seconds);
    const span = state.u1 - state.u0;
    if (u > state.u1 && u < meta.rows) {
      state.u0 = Math.min(u, meta.rows - span);
      state.u1 = state.u0 + span;
      requestDraw();
    }
    placeLine();
    requestAnimationFrame(follow);
  }

  function startAt(seconds, recording) {
    const element = play.elements[recording];
    element.currentTime = Math.max(0, seconds + offsetOf(recording));
    const started = element.play();
    play.playing = true;
    play.heard = recording;
    document.body.dataset.playing = String(recording);
    requestAnimationFrame(follow);
    started.catch((error) => {
      if (error.name === "AbortError") return; // stopped before it began
      stop();
      document.getElementById("readout").textContent = `Cannot play: ${error.message}`;
    });
  }

  function stop() {
    for (const element of play.elements) element.pause();
    play.playing = false;
    delete document.body.dataset.playing;
    placeLine();
  }

  // Space: play from the selection's start to its end, or from the play
  // cursor on (without one, from the pointer or the keyboard's cross, else
  // from the views' left edge); or stop
  function playOrStop() {
    if (served === null) return;
    if (play.playing) {
      stop();
      return;
    }
    invertIfNeeded();
    if (play.inverted instanceof AudioContext) play.inverted.resume();
    let from = play.cursor;
    play.stopAt = null;
    if (play.selection !== null) {
      [from, play.stopAt] = play.selection;
    } else if (from === null) {
      const pointer = state.cursor;
      from = pointer !== null ? timeAtX(pointer.x) : timeOf(state.u0);
    }
    startAt(from, play.heard);
  }

  // A: the other recording heard from the place the one playing has reached
  function hear(recording) {
    if (served === null || recording === play.heard || recording >= play.elements.length) return;
    if (!play.playing) {
      play.heard = recording;
      return;
    }
    const seconds = playingTime();
    play.elements[play.heard].pause();
    startAt(seconds, recording);
  }

  // A click places the play cursor (and, while playing, plays from there)
  function setCursor(x) {
    if (served === null) return;
    play.cursor = timeAtX(x);
    play.selection = null;
    placeMarks();
    if (play.playing) {
      play.elements[play.heard].pause();
      play.stopAt = null;
      startAt(play.cursor, play.heard);
    }
  }

  // Shift + drag from x0 to x1 selects that stretch
  function select(x0, x1) {
    if (served === null) return;
    const a = timeAtX(Math.min(x0, x1));
    const b = timeAtX(Math.max(x0, x1));
    play.selection = b > a ? [a, b] : null;
    play.cursor = a;
    placeMarks();
  }

  function clearSelection() {
    if (served === null) return;
    play.selection = null;
    placeMarks();
  }

  // The help's lines about listening
  function addHelp() {
    const list = document.querySelector("#help dl");
    const term = document.createElement("dt");
    term.textContent = "Listen";
    const text = document.createElement("dd");
    const comparison = comparing
      ? " In a comparison, A switches what you hear between REFERENCE and AUDIO at the same " +
        "place (AUDIO at the measured delay, and with its polarity turned back where the " +
        "comparison found it inverted), and the first view with it."
      : "";
    text.textContent =
      "Space plays from the play cursor and stops again; a click on a view places the " +
      "cursor (while playing, playback jumps there); Shift + drag selects a stretch, which " +
      "Space then plays to its end; Escape clears the selection. Without a cursor placed, " +
      "playing starts at the pointer (or the keyboard's cross). The playing position is " +
      "the line over the views, which turn a page when it leaves them." +
      comparison;
    list.append(term, text);
  }

  function setUpPlayback() {
    if (served === null) return;
    createElements();
    addHelp();
    onDrawn(placeMarks);
  }

  return { play, setUpPlayback, playOrStop, hear, setCursor, select, clearSelection };
})();
