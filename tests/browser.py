"""Headless Chromium driven through its DevTools protocol on a pipe (no
network, no websocket): commands go as NUL-terminated JSON on the
browser's descriptor 3, answers and events come on its descriptor 4.

    with Browser() as browser:
        page = browser.open("file:///...")
        page.evaluate("document.title")

The browser runs in a temporary profile folder, removed at the end, and is
killed with its whole process group if it does not close in time.
"""

import base64
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

CANDIDATES = ("chromium", "chromium-browser", "google-chrome")
TIMEOUT = 60.0


class BrowserError(Exception):
    pass


def find_browser():
    for name in [os.environ.get("MDCTGRAM_CHROMIUM", "")] + list(CANDIDATES):
        found = name and shutil.which(name)
        if found:
            return found
    return None


class Browser:
    def __init__(self, width=1400, height=1000):
        self.program = find_browser()
        if self.program is None:
            raise BrowserError("no chromium found (apt-get install chromium)")
        self.width = width
        self.height = height
        self.next_id = 0
        self.buffer = b""
        self.events = []
        self.process = None
        self.profile = None

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="mdctgram-chromium-")
        to_browser = os.pipe()
        from_browser = os.pipe()
        # The shell puts the pipes on the browser's descriptors 3 and 4.
        command = ["/bin/sh", "-c", f'exec "$@" 3<&{to_browser[0]} 4>&{from_browser[1]}', "sh",
                   self.program, "--headless", "--remote-debugging-pipe", "--no-sandbox",
                   "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                   "--disable-extensions", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--mute-audio",
                   f"--user-data-dir={self.profile}", f"--window-size={self.width},{self.height}",
                   "about:blank"]
        try:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL,
                                            start_new_session=True,
                                            pass_fds=(to_browser[0], from_browser[1]))
        except BaseException:
            for fd in to_browser + from_browser:
                os.close(fd)
            shutil.rmtree(self.profile, ignore_errors=True)
            raise
        os.close(to_browser[0])
        os.close(from_browser[1])
        self.out = to_browser[1]
        self.into = from_browser[0]
        return self

    def __exit__(self, *_):
        try:
            self.send("Browser.close", timeout=5)
        except (BrowserError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)  # its helpers too
        except ProcessLookupError:
            pass
        self.process.wait()
        os.close(self.out)
        os.close(self.into)
        shutil.rmtree(self.profile, ignore_errors=True)

    def message(self, deadline):
        """The next message from the browser."""
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("the browser did not answer in time")
            ready, _, _ = select.select([self.into], [], [], left)
            if ready:
                chunk = os.read(self.into, 1 << 20)
                if not chunk:
                    raise BrowserError("the browser closed its pipe")
                self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def send(self, method, params=None, session=None, timeout=TIMEOUT):
        self.next_id += 1
        command = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            command["sessionId"] = session
        os.write(self.out, json.dumps(command).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            message = self.message(deadline)
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise BrowserError(f"{method}: {message['error']}")
                return message.get("result", {})
            self.events.append(message)

    def wait_for(self, method, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        for index, event in enumerate(self.events):
            if event.get("method") == method:
                return self.events.pop(index)
        while True:
            message = self.message(deadline)
            if message.get("method") == method:
                return message
            self.events.append(message)

    def open(self, url, scale=1):
        """A new tab showing `url`, its devicePixelRatio `scale`."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target,
                                                      "flatten": True})["sessionId"]
        page = Page(self, session)
        for domain in ("Page", "Runtime", "Log"):
            page.send(f"{domain}.enable")
        page.send("Emulation.setDeviceMetricsOverride",
                  {"width": self.width, "height": self.height, "deviceScaleFactor": scale,
                   "mobile": False})
        page.send("Page.navigate", {"url": url})
        return page


class Page:
    def __init__(self, browser, session):
        self.browser = browser
        self.session = session

    def send(self, method, params=None, timeout=TIMEOUT):
        return self.browser.send(method, params, self.session, timeout)

    def evaluate(self, expression, timeout=TIMEOUT):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, timeout)
        if "exceptionDetails" in result:
            raise BrowserError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_until(self, expression, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.05)
        raise BrowserError(f"never true: {expression}")

    def errors(self):
        """The console's errors and the uncaught exceptions so far."""
        found = []
        for event in self.browser.events:
            if event.get("sessionId") != self.session:
                continue
            method = event.get("method")
            params = event.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append(params["exceptionDetails"].get("text", "exception"))
            elif (method == "Runtime.consoleAPICalled"
                  and params.get("type") in ("error", "assert")):
                found.append(str(params.get("args")))
            elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                found.append(params["entry"].get("text", ""))
        return found

    def mouse(self, kind, x, y, **extra):
        self.send("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, **extra})

    def key(self, key, code=None, text=None, modifiers=0):
        params = {"key": key, "code": code or key, "modifiers": modifiers}
        self.send("Input.dispatchKeyEvent", {"type": "keyDown", **params,
                                             **({"text": text} if text else {})})
        self.send("Input.dispatchKeyEvent", {"type": "keyUp", **params})

    def screenshot(self, path):
        data = self.send("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as file:
            file.write(base64.b64decode(data))

    def plot(self, index=0):
        """The page coordinates of the spectrogram page's view `index`'s
        plot: left, top, width, height."""
        box = self.evaluate(f"(() => {{ const c = document.getElementById('view-{index}'); "
                            "const r = c.getBoundingClientRect(); "
                            "return [r.left, r.top, c.dataset.plot]; })()")
        left, top, width, height = (int(n) for n in box[2].split(","))
        return box[0] + left, box[1] + top, width, height
