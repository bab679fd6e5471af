"""A page rendered by Debian's chromium, headless, driven through its
DevTools protocol on a pipe (--remote-debugging-pipe): JSON messages ended
by a NUL byte, the browser reading fd 3 and writing fd 4.  Pure Python, no
client library: what the page's scripts raise and log is collected, and
expressions are evaluated in the page once it has loaded."""

import json
import os
import select
import shutil
import subprocess
import tempfile
import time

CHROMIUM = "/usr/bin/chromium"


def available():
    return os.access(CHROMIUM, os.X_OK)


class Page:
    """A file rendered in a new headless chromium; use as a context manager."""

    def __init__(self, path, timeout=60.0):
        self.timeout = timeout
        self.exceptions = []  # Runtime.exceptionThrown
        self.errors = []  # console errors and failed loads (Log.entryAdded)
        self._id = 0
        self._buf = b""
        self._events = []
        self._profile = tempfile.mkdtemp(prefix="veldan-chromium-")
        to_r, self._to_w = os.pipe()
        self._from_r, from_w = os.pipe()
        args = [
            CHROMIUM,
            "--headless",
            "--disable-gpu",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            f"--user-data-dir={self._profile}",
            "--remote-debugging-pipe",
        ]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # chromium's sandbox refuses root
        args.append("about:blank")

        def fds():
            os.dup2(to_r, 3)
            os.dup2(from_w, 4)

        self._proc = subprocess.Popen(
            args,
            pass_fds=(3, 4),
            preexec_fn=fds,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(to_r)
        os.close(from_w)
        try:
            self._open(path)
        except BaseException:
            self.close()
            raise

    # -- the protocol -----------------------------------------------------

    def _send(self, method, params=None, session=None):
        self._id += 1
        msg = {"id": self._id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self._to_w, json.dumps(msg).encode() + b"\0")
        return self._id

    def _read(self, deadline):
        while b"\0" not in self._buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("chromium did not answer")
            r, _, _ = select.select([self._from_r], [], [], left)
            if r:
                chunk = os.read(self._from_r, 1 << 16)
                if not chunk:
                    raise RuntimeError("chromium closed its pipe")
                self._buf += chunk
        msg, self._buf = self._buf.split(b"\0", 1)
        m = json.loads(msg)
        method = m.get("method")
        if method == "Runtime.exceptionThrown":
            self.exceptions.append(m["params"]["exceptionDetails"])
        elif method == "Log.entryAdded" and m["params"]["entry"]["level"] == "error":
            self.errors.append(m["params"]["entry"])
        elif method == "Runtime.consoleAPICalled" and m["params"]["type"] == "error":
            self.errors.append(m["params"])
        return m

    def call(self, method, params=None, session=None):
        """Send a command and wait for its answer; events seen meanwhile
        are kept."""
        want = self._send(method, params, session)
        deadline = time.monotonic() + self.timeout
        while True:
            m = self._read(deadline)
            if m.get("id") == want:
                if "error" in m:
                    raise RuntimeError(f"{method}: {m['error']}")
                return m.get("result", {})
            self._events.append(m)

    def _wait_event(self, method, deadline):
        for i, m in enumerate(self._events):
            if m.get("method") == method:
                del self._events[i]
                return m
        while True:
            m = self._read(deadline)
            if m.get("method") == method:
                return m
            self._events.append(m)

    def _open(self, path):
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self._session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})[
            "sessionId"
        ]
        for domain in ("Runtime", "Log", "Page"):
            self.call(f"{domain}.enable", session=self._session)
        url = "file://" + os.path.abspath(path)
        self.call("Page.navigate", {"url": url}, session=self._session)
        self._wait_event("Page.loadEventFired", time.monotonic() + self.timeout)

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (JSON-able)."""
        r = self.call(
            "Runtime.evaluate",
            {"expression": expression, "returnByValue": True, "awaitPromise": True},
            session=self._session,
        )
        if "exceptionDetails" in r:
            raise RuntimeError(f"the expression raised: {r['exceptionDetails']}")
        return r["result"].get("value")

    def settle(self, seconds=1.0):
        """Let the page's scripts run on, collecting what they report."""
        end = time.monotonic() + seconds
        try:
            while True:
                self._events.append(self._read(end))
        except TimeoutError:
            pass

    def close(self):
        try:
            self._send("Browser.close")
            self._proc.wait(timeout=10)
        except Exception:
            self._proc.kill()
            self._proc.wait()
        finally:
            os.close(self._to_w)
            os.close(self._from_r)
            shutil.rmtree(self._profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
