#!/usr/bin/env python3
"""The status page in Debian's headless Chromium, driven as a technician uses it.

  browser.py CHROMIUM URL TOKEN RECEIPT SCREENSHOT PROFILE

Starts CHROMIUM headless with a new empty profile in the folder PROFILE, and drives the page at URL over
the DevTools protocol (its WebSocket, spoken here with the standard library only): a wrong token typed
into the form is refused, TOKEN typed and sent shows the status, with the registration, the kassaToken's
expiry and the receipt RECEIPT (its operation id) registered; the token stays in the tab's session
storage only, so a reload keeps the page signed in; a picture of the page goes to SCREENSHOT (PNG), and
"Выйти" signs out. Exits 0 when every check holds, else prints each one that failed and exits 1.
"""
import base64
import json
import os
import socket
import struct
import subprocess
import sys
import time
import urllib.request

# Every wait is bounded; the page answers within a second here.
WAIT_SECONDS = 20


class DevTools:
    """One page's DevTools WebSocket: commands by id, events skipped."""

    def __init__(self, ws_url):
        rest = ws_url.split("://", 1)[1]
        address, _, path = rest.partition("/")
        host, _, port = address.partition(":")
        self.sock = socket.create_connection((host, int(port)), timeout=WAIT_SECONDS)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (path, address, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("DevTools closed the connection during the handshake")
            head += chunk
        head, self.buffer = head.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError("DevTools refused the WebSocket: " + head.decode(errors="replace"))
        self.next_id = 0

    def _read(self, size):
        while len(self.buffer) < size:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise RuntimeError("DevTools closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:size], self.buffer[size:]
        return data

    def _message(self):
        text = b""
        while True:
            first, second = self._read(2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack(">H", self._read(2))[0]
            elif size == 127:
                size = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(size)  # a server never masks
            opcode = first & 0x0F
            if opcode == 8:
                raise RuntimeError("DevTools closed the WebSocket")
            if opcode in (0, 1, 2):
                text += payload
                if first & 0x80:
                    return json.loads(text)

    def call(self, method, **params):
        self.next_id += 1
        data = json.dumps({"id": self.next_id, "method": method, "params": params}).encode()
        mask = os.urandom(4)
        if len(data) < 126:
            head = struct.pack(">BB", 0x81, 0x80 | len(data))
        elif len(data) < 1 << 16:
            head = struct.pack(">BBH", 0x81, 0x80 | 126, len(data))
        else:
            head = struct.pack(">BBQ", 0x81, 0x80 | 127, len(data))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))
        while True:
            message = self._message()
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError("the page's script failed on %s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, expression, what):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return True
            time.sleep(0.05)
        raise RuntimeError("the page never showed %s" % what)

    def type_into(self, element_id, text):
        """Focuses the field, types the text as keyboard input and presses Enter."""
        self.evaluate("document.getElementById(%s).focus()" % json.dumps(element_id))
        self.call("Input.insertText", text=text)
        for kind in ("keyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent", type=kind, key="Enter", code="Enter", windowsVirtualKeyCode=13,
                      **({"text": "\r"} if kind == "keyDown" else {}))

    def click(self, element_id):
        box = self.evaluate("(() => { const r = document.getElementById(%s).getBoundingClientRect();"
                            " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(element_id))
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)


def start_chromium(chromium, profile):
    args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
            "--window-size=1000,900", "about:blank"]
    # Chromium's sandbox refuses to run as root (in a user namespace too); anyone else keeps it.
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    log = open(os.path.join(os.path.dirname(profile), "chromium.log"), "wb")
    return subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)


def devtools_port(browser, profile):
    """The port Chromium chose, from the file it writes into the profile once it listens."""
    active = os.path.join(profile, "DevToolsActivePort")
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        if browser.poll() is not None:
            raise RuntimeError("Chromium ended with %d before it listened" % browser.returncode)
        try:
            with open(active) as f:
                lines = f.read().split("\n")
            if len(lines) > 1 and lines[0].isdigit():
                return int(lines[0])
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    raise RuntimeError("Chromium did not listen for DevTools within %d s" % WAIT_SECONDS)


def page_socket(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=WAIT_SECONDS) as answer:
        targets = json.load(answer)
    pages = [t for t in targets if t.get("type") == "page"]
    if not pages:
        raise RuntimeError("Chromium has no page: %s" % targets)
    return pages[0]["webSocketDebuggerUrl"]


def drive(page, url, token, receipt, screenshot):
    failures = []

    def check(holds, what):
        if not holds:
            failures.append(what)

    def text(element_id):
        return page.evaluate("document.getElementById(%s).textContent" % json.dumps(element_id))

    def shown(element_id):
        return "!document.getElementById(%s).hidden" % json.dumps(element_id)

    page.call("Page.enable")
    page.call("Page.navigate", url=url)
    page.wait_for("document.readyState === 'complete' && " + shown("login"), "the token's form")
    check(page.evaluate("document.getElementById('status').hidden"), "the status is shown before the token")

    page.type_into("token", "0" * 64)
    page.wait_for("document.getElementById('login-error').textContent !== ''", "a refusal of the wrong token")
    check(text("login-error") == "Неверный токен", "the wrong token got: " + text("login-error"))
    check(page.evaluate("document.getElementById('status').hidden"), "the status is shown for a wrong token")
    check(page.evaluate("sessionStorage.length") == 0, "a refused token stays in the session")

    page.type_into("token", token)
    rows = "[...document.querySelectorAll('#receipts tr')].map((r) => r.textContent)"
    page.wait_for("%s && %s.some((t) => t.includes(%s))" % (shown("status"), rows, json.dumps(receipt)),
                  "the receipt " + receipt)
    check(page.evaluate("document.getElementById('registration').className") == "good",
          "the registration is not shown as done: " + text("registration"))
    check(text("registration") not in ("", "…"), "the registration says nothing")
    check(page.evaluate("document.getElementById('expiry').className") == "good" and "20" in text("expiry"),
          "the kassaToken's expiry is not shown as ahead: " + text("expiry"))
    row = [t for t in page.evaluate(rows) if receipt in t]
    check(row and "зарегистрирован" in row[0], "the receipt's row: %s" % row)
    check(text("journal") == "в порядке", "the journal shows: " + text("journal"))
    check(text("service-version").startswith("quorvel-service "), "the service's version: " + text("service-version"))
    check(page.evaluate("document.getElementById('token').value") == "", "the typed token stays in the field")
    check(page.evaluate("sessionStorage.getItem('quorvel-service-token')") == token,
          "the token is not kept in the tab's session")
    check(page.evaluate("localStorage.length") == 0 and page.evaluate("document.cookie") == "",
          "the token is kept beyond the session")

    # A reload of the tab: the session keeps the token, nothing is typed again.
    page.call("Page.reload")
    page.wait_for("document.readyState === 'complete' && %s && %s.some((t) => t.includes(%s))"
                  % (shown("status"), rows, json.dumps(receipt)), "the status again after a reload")

    # The whole page, as tall as its content.
    height = page.evaluate("Math.ceil(document.documentElement.scrollHeight)")
    page.call("Emulation.setDeviceMetricsOverride", width=1000, height=height, deviceScaleFactor=1, mobile=False)
    picture = base64.b64decode(page.call("Page.captureScreenshot", format="png")["data"])
    check(picture.startswith(b"\x89PNG\r\n\x1a\n"), "the screenshot is no PNG")
    with open(screenshot, "wb") as f:
        f.write(picture)
    page.call("Emulation.clearDeviceMetricsOverride")

    page.click("logout")
    page.wait_for(shown("login"), "the token's form after signing out")
    check(page.evaluate("sessionStorage.length") == 0, "the token stays in the session after signing out")
    check(text("login-error") == "", "the form still shows an earlier refusal: " + text("login-error"))
    return failures


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    chromium, url, token, receipt, screenshot, profile = sys.argv[1:]
    os.makedirs(profile)  # new and empty: no earlier run's state
    browser = start_chromium(chromium, profile)
    try:
        page = DevTools(page_socket(devtools_port(browser, profile)))
        failures = drive(page, url, token, receipt, screenshot)
    except RuntimeError as e:
        failures = [str(e)]
    finally:
        browser.terminate()
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
    for failure in failures:
        print("FAILED: " + failure)
    if failures:
        return 1
    print("the status page in Chromium: signed in with the token, the registration, the expiry and the "
          "receipt %s shown, kept over a reload, signed out; picture %s" % (receipt, screenshot))
    return 0


if __name__ == "__main__":
    sys.exit(main())
