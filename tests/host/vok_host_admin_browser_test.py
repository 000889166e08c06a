"""vok-host's admin pages in Debian's Chromium, driven through its DevTools protocol:

    python3 vok_host_admin_browser_test.py VOK_HOST VOK [SCREENSHOT_DIR]

A client asks for a key; the operator opens the approval address in the browser, signs in with
the admin token, and approves; the client's poll then collects the key. On the admin page the
operator makes an earlier release live again, and the site serves its bytes. Chromium trusts
vok-host's certificate by its public key alone (the local authority is not installed anywhere).
"""

import base64
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import websocket

from vok_host_support import Host, project, request_key, run, write

VOK_HOST, VOK = sys.argv[1], sys.argv[2]
SCREENSHOTS = sys.argv[3] if len(sys.argv) > 3 else None
DOMAIN = "admin.test"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def spki_hash(certificate):
    key = subprocess.run(["openssl", "x509", "-in", certificate, "-pubkey", "-noout"],
                         capture_output=True, check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key,
                         capture_output=True, check=True).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der,
                            capture_output=True, check=True).stdout
    return base64.b64encode(digest).decode()


class DevToolsError(Exception):
    """An error that the DevTools protocol answered with."""


class Browser:
    """Headless Chromium and one page of it, through the DevTools protocol."""

    def __init__(self, root, trusted_spki):
        port = free_port()
        self.process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", f"--user-data-dir={root}/chromium", f"--remote-debugging-port={port}",
             f"--ignore-certificate-errors-spki-list={trusted_spki}", "--window-size=1100,900",
             "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=2) as r:
                    pages = [t for t in json.load(r) if t["type"] == "page"]
                if pages:
                    break
            except OSError:
                pass
            assert time.monotonic() < deadline, "Chromium did not start"
            time.sleep(0.2)
        self.socket = websocket.create_connection(pages[0]["webSocketDebuggerUrl"], timeout=30)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise DevToolsError(message["error"])
                return message["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        assert "exceptionDetails" not in result, result
        return result["result"].get("value")

    def wait_for(self, expression, what):
        deadline = time.monotonic() + 15
        while True:
            try:
                if self.evaluate(expression):
                    return
            except DevToolsError:
                pass  # the page is being replaced by the next one: ask again
            assert time.monotonic() < deadline, f"timed out waiting for {what}"
            time.sleep(0.1)

    def open(self, url):
        self.call("Page.navigate", url=url)
        self.wait_for(f"document.readyState === 'complete' && location.href.startsWith({json.dumps(url.split('?')[0])})",
                      url)

    def click(self, text):
        """Clicks the button whose label is text, and waits for the page that it leads to."""
        before = self.evaluate("performance.timeOrigin")
        clicked = self.evaluate(
            "(() => { const b = [...document.querySelectorAll('button')]"
            f".find(b => b.textContent.trim() === {json.dumps(text)}); if (!b) return false;"
            " b.click(); return true; })()")
        assert clicked, f"no button {text!r} on: {self.text()[:800]}"
        self.wait_for(f"performance.timeOrigin !== {before} && document.readyState === 'complete'",
                      f"the page after {text!r}")

    def text(self):
        return self.evaluate("document.body ? document.body.innerText : ''")

    def screenshot(self, name):
        if SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            data = self.call("Page.captureScreenshot", format="png")["data"]
            with open(os.path.join(SCREENSHOTS, name), "wb") as f:
                f.write(base64.b64decode(data))

    def close(self):
        self.socket.close()
        self.process.terminate()
        self.process.wait(10)


def main():
    root = tempfile.mkdtemp(prefix="vok-host-admin-")
    host = browser = None
    try:
        host = Host(VOK_HOST, os.path.join(root, "data"))
        api = f"https://127.0.0.1:{host.api_port}"
        key = host.add_key("release maker")
        env = dict(os.environ, HOME=root, VOK_API_KEY=key, NO_COLOR="1", VOK_EXTRA_CA_FILE=host.ca_file)
        folder = project(os.path.join(root, "site"), DOMAIN, host.api_port, {"index.html": b"<h1>first</h1>"})
        run(VOK, "launch", folder, env=env)
        write(os.path.join(folder, "index.html"), b"<h1>second</h1>")
        run(VOK, "launch", folder, env=env)

        # A client asks for a key.
        fields = request_key(host, b"Browser test client")
        assert fields[1] is True, fields
        approval, poll, secret, code = fields[5], fields[6], fields[7], fields[8]
        assert approval == f"{api}/admin/key-requests/{code}", approval

        token = host.command("admin-token").stdout.strip().splitlines()[-1]
        browser = Browser(root, spki_hash(os.path.join(host.data, "tls", "server.crt")))

        # The approval address asks for the token first, then shows the request.
        browser.open(approval)
        assert "Sign in with the admin token" in browser.text(), browser.text()
        browser.screenshot("admin-sign-in.png")
        browser.evaluate(f"document.querySelector('input[name=token]').value = {json.dumps('wrong')}")
        browser.click("Sign in")
        assert "That is not the admin token" in browser.text(), browser.text()
        browser.evaluate(f"document.querySelector('input[name=token]').value = {json.dumps(token)}")
        browser.click("Sign in")
        page = browser.text()
        assert f"Key request {code}" in page and "Browser test client" in page, page
        browser.screenshot("admin-key-request.png")
        browser.click("Approve")
        assert "Approved" in browser.text(), browser.text()

        # The client's poll collects the key, which then works.
        context = ssl.create_default_context(cafile=host.ca_file)
        with urllib.request.urlopen(f"{api}{poll}?secret={urllib.parse.quote(secret, safe='')}",
                                    context=context, timeout=70) as response:
            collected = response.read().decode()
        assert collected.startswith("vok_"), collected
        assert "Browser test client" in host.command("keys", "list").stdout

        # The admin page: two releases, the second live; make the first live again.
        browser.open(api + "/admin")
        page = browser.text()
        assert DOMAIN in page and "live" in page, page
        browser.screenshot("admin-dashboard.png")
        browser.click("Make live")
        assert f"{DOMAIN} serves release 1" in browser.text(), browser.text()
        assert host.request("GET", "/", DOMAIN)[2] == b"<h1>first</h1>"

        # Signing out ends the session.
        browser.click("Sign out")
        assert "Sign in with the admin token" in browser.text()
        host.stop()
        host = None
        print("ok: key approved in the browser and collected, release rolled back from the admin page")
    finally:
        if browser:
            browser.close()
        if host:
            host.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
