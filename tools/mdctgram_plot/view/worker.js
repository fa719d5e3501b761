// The Worker that builds a signal's pyramid by maximum off the page's
// thread. Its script is pyramid.js and this file, which page.py hands the
// page as text (WORKER_SCRIPT): one job of maxPyramid per message, answered
// by its {share} messages and then its result.

(() => {
  "use strict";

  const { maxPyramid } = pyramid;

  self.onmessage = (event) => {
    maxPyramid(event.data, (message, transfer) => self.postMessage(message, transfer));
  };
})();
