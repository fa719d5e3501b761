// ESLint's configuration for mdctgram-plot's page script (mdctgram_plot/view):
// `npm ci` here, then `npx eslint` (run-checks.sh does both).
//
// page.py joins the view's modules into one script, so each module sees
// the top-level names of the others (each declares `const NAME` at the
// start of a line) and WORKER_SCRIPT, which page.py puts before them. The
// Worker's files see only the Worker's globals and pyramid.js's namespace.

const fs = require("node:fs");
const path = require("node:path");
const js = require("@eslint/js");
const globals = require("globals");

const VIEW = "mdctgram_plot/view";
const WORKER_FILES = ["pyramid.js", "worker.js"];

// The names a module declares at its top level
function declared(file) {
  const text = fs.readFileSync(path.join(__dirname, VIEW, file), "utf8");
  return Array.from(text.matchAll(/^const (\w+)/gm), (match) => match[1]);
}

function readonly(names) {
  return Object.fromEntries(names.map((name) => [name, "readonly"]));
}

const modules = fs.readdirSync(path.join(__dirname, VIEW)).filter((file) => file.endsWith(".js"));

function pageGlobals(file) {
  const others = modules.filter((other) => other !== file && other !== "worker.js");
  return {
    ...globals.browser,
    ...readonly(others.flatMap(declared)),
    WORKER_SCRIPT: "readonly",
  };
}

const rules = {
  ...js.configs.recommended.rules,
  "no-unused-vars": ["error", { vars: "local" }], // a module's names are for the others
  strict: ["error", "function"], // each module's function says "use strict"
  eqeqeq: "error",
  "no-var": "error",
  "prefer-const": "error",
};

module.exports = [
  { files: ["eslint.config.js"], languageOptions: { sourceType: "commonjs", globals: globals.node } },
  ...modules.map((file) => ({
    files: [`${VIEW}/${file}`],
    languageOptions: {
      ecmaVersion: "latest",
      sourceType: "script",
      globals: WORKER_FILES.includes(file)
        ? { ...globals.worker, ...(file === "worker.js" ? readonly(declared("pyramid.js")) : {}) }
        : pageGlobals(file),
    },
    rules,
  })),
];
