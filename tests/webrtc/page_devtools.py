"""A room window's page read over DevTools (the test-only build's
--remote-debugging-port=0; the port is in the profile's DevToolsActivePort)."""
import asyncio
import json
import os
import urllib.request

import websockets


class PageDevTools:
    def __init__(self, profile, origin):
        self.profile = profile
        self.origin = origin
        self.ws = None
        self.counter = 0

    async def connect(self, timeout=30):
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = asyncio.get_running_loop().time() + timeout
        while True:
            target = self._page_target(port_file)
            if target:
                break
            if asyncio.get_running_loop().time() > deadline:
                raise AssertionError(f"no room page of {self.origin} over DevTools in {timeout}s")
            await asyncio.sleep(0.2)
        self.ws = await websockets.connect(target["webSocketDebuggerUrl"], max_size=None,
                                           origin=None)
        return self

    def _page_target(self, port_file):
        try:
            with open(port_file, encoding="ascii") as f:
                port = int(f.readline())
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5) as r:
                targets = json.load(r)
        except (OSError, ValueError):
            return None
        pages = [t for t in targets if t.get("type") == "page"
                 and t.get("url", "").startswith(self.origin + "/murkhalls/")]
        return pages[0] if pages else None

    async def evaluate(self, expression):
        self.counter += 1
        ident = self.counter
        await self.ws.send(json.dumps({"id": ident, "method": "Runtime.evaluate", "params": {
            "expression": expression, "returnByValue": True, "awaitPromise": True}}))
        while True:
            answer = json.loads(await asyncio.wait_for(self.ws.recv(), 15))
            if answer.get("id") == ident:
                break
        result = answer.get("result", {})
        if "exceptionDetails" in result or "error" in answer:
            raise AssertionError(f"page evaluation failed: {answer}")
        return result["result"].get("value")

    async def close(self):
        if self.ws:
            await self.ws.close()
