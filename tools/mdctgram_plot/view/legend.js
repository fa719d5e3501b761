// The colour scale beside the views: the colour map from the ceiling down
// over the range, labelled in dBFS, with digital silence's own colour
// under it; in a comparison, the difference's scale in dB too. Drawn once
// per change of the map, the ceiling or the range, never per frame.

const legend = (() => {
  "use strict";

  const { colourIndex } = colours;
  const { niceStep, decimalsFor } = scales;
  const { onDrawn } = drawing;

  let drawnFor = ""; // the views' size the scales were drawn for

  const BAR_WIDTH = 18;
  const LABEL_WIDTH = 74;
  const TOP = 10; // room for the top label's upper half
  const SWATCH = 14;
  const MINUS = "\u2212";
  const GAP = 16; // pixels between labels at least

  function signed(value, decimals, unit, plus) {
    const text = `${Math.abs(value).toFixed(decimals)}${unit}`;
    if (value < 0 && Number(text.replace(/[^\d.]/g, "")) !== 0) return `${MINUS}${text}`;
    return value > 0 && plus ? `+${text}` : text;
  }

  // Labels [value, text] from `high` down to `low`: both ends, and nice
  // steps between them at least GAP pixels from the ends and each other
  function ticks(low, high, height, unit, plus) {
    const step = niceStep(high - low, Math.max(2, height / 36));
    const whole = Number.isInteger(low) && Number.isInteger(high);
    const decimals = Math.max(decimalsFor(step), whole ? 0 : 1);
    const yOf = (value) => ((high - value) / (high - low)) * height;
    const out = [[high, signed(high, decimals, unit, plus)]];
    for (let value = Math.floor(high / step + 1e-9) * step; value > low; value -= step) {
      if (yOf(value) - yOf(out[out.length - 1][0]) < GAP || yOf(low) - yOf(value) < GAP) continue;
      out.push([value, signed(value, decimals, unit, plus)]);
    }
    out.push([low, signed(low, decimals, unit, plus)]);
    return out;
  }

  function rgb(table, index) {
    return `rgb(${table[3 * index]}, ${table[3 * index + 1]}, ${table[3 * index + 2]})`;
  }

  // One bar of `table`'s colours from `high` (top) to `low`, labelled,
  // with a swatch under it; returns the labels drawn
  function drawBar(canvas, table, low, high, unit, plus, swatch) {
    const height = Math.max(120, state.size.height - 2 * TOP - 2 * SWATCH - 8);
    const cssHeight = TOP + height + (swatch ? 2 * SWATCH + 8 : TOP);
    const scale = state.size.scale;
    canvas.width = Math.round((BAR_WIDTH + LABEL_WIDTH) * scale);
    canvas.height = Math.round(cssHeight * scale);
    canvas.style.width = `${BAR_WIDTH + LABEL_WIDTH}px`;
    canvas.style.height = `${cssHeight}px`;
    const context = canvas.getContext("2d");
    context.setTransform(scale, 0, 0, scale, 0, 0);
    context.clearRect(0, 0, BAR_WIDTH + LABEL_WIDTH, cssHeight);
    for (let y = 0; y < height; y++) {
      const value = high - ((high - low) * (y + 0.5)) / height;
      context.fillStyle = rgb(table, colourIndex(value, low, high));
      context.fillRect(0, TOP + y, BAR_WIDTH, 1);
    }
    context.strokeStyle = "#111";
    context.strokeRect(0.5, TOP - 0.5, BAR_WIDTH - 1, height + 1);
    context.fillStyle = "#111";
    context.font = "12px sans-serif";
    context.textAlign = "left";
    context.textBaseline = "middle";
    const labels = [];
    for (const [value, text] of ticks(low, high, height, unit, plus)) {
      const y = TOP + ((high - value) / (high - low)) * height;
      context.fillRect(BAR_WIDTH, Math.min(TOP + height - 1, Math.round(y)), 4, 1);
      context.fillText(text, BAR_WIDTH + 6, y);
      labels.push(text);
    }
    if (swatch) {
      const y = TOP + height + 8;
      context.fillStyle = swatch.colour;
      context.fillRect(0, y, BAR_WIDTH, SWATCH);
      context.strokeRect(0.5, y + 0.5, BAR_WIDTH - 1, SWATCH - 1);
      context.fillStyle = "#111";
      context.fillText(swatch.label, BAR_WIDTH + 6, y + SWATCH / 2);
      context.fillText(swatch.more ?? "", BAR_WIDTH + 6, y + SWATCH + 6);
    }
    canvas.dataset.labels = JSON.stringify(labels);
    return labels;
  }

  function createLegend() {
    const aside = document.createElement("aside");
    aside.id = "legend";
    aside.setAttribute("aria-label", "Colour scales");
    const bars = comparing ? ["levels", "difference"] : ["levels"];
    for (const kind of bars) {
      const figure = document.createElement("figure");
      const caption = document.createElement("figcaption");
      caption.textContent = kind === "levels" ? "dBFS" : "dB";
      const canvas = document.createElement("canvas");
      canvas.id = `legend-${kind}`;
      canvas.setAttribute("role", "img");
      figure.append(caption, canvas);
      aside.append(figure);
    }
    // Beside the views, above a comparison's numbers
    const side = document.createElement("div");
    side.id = "side";
    document.getElementById("views").after(side);
    side.append(aside, document.getElementById("numbers"));
  }

  // The scales for the colour map, ceiling and range chosen
  function drawLegend() {
    drawnFor = JSON.stringify(state.size);
    const low = state.ceiling - state.range;
    const silence = meta.digitalSilence;
    const levels = document.getElementById("legend-levels");
    const labels = drawBar(levels, meta.colormaps[state.colormap], low, state.ceiling, "", false, {
      colour: `rgb(${silence[0]}, ${silence[1]}, ${silence[2]})`,
      label: "digital",
      more: "silence",
    });
    levels.setAttribute(
      "aria-label",
      `Colour scale: ${labels[0]} dBFS at the top to ${labels[labels.length - 1]} dBFS ` +
        "at the bottom; below it, digital silence",
    );
    if (comparing) {
      const reach = meta.difference.rangeDb;
      const grey = meta.difference.neutral;
      const difference = document.getElementById("legend-difference");
      drawBar(difference, meta.colormaps[meta.difference.map], -reach, reach, "", true, {
        colour: `rgb(${grey[0]}, ${grey[1]}, ${grey[2]})`,
        label: "both near",
        more: "the floor",
      });
      difference.setAttribute(
        "aria-label",
        `Difference scale: AUDIO minus REFERENCE, −${reach} to +${reach} dB`,
      );
    }
  }

  // The scales' place beside the views, before the views are first laid
  // out; the scales drawn after the first draw and whenever the views
  // change size
  function setUpLegend() {
    createLegend();
    onDrawn(() => {
      if (JSON.stringify(state.size) !== drawnFor) drawLegend();
    });
  }

  return { drawLegend, setUpLegend };
})();
