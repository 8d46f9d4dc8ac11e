"""A WebSocket relay between the gate and Janus's Unix socket that records every link.

It stands where a balancer would: the gate's links reach it over loopback TCP,
each is passed on to Janus, and the test reads what each link asked for (its
path) and sent, and which Janus it reached. Links of one path can be cut, as a
balancer does when the Janus a path maps to goes away, and new links can be
sent to another Janus, as a balancer does when a host comes back.
"""
import asyncio
import json

import websockets


class RelayedLink:
    def __init__(self, path, janus):
        self.path = path
        self.janus = janus  # the name of the Janus it was passed on to
        self.sent = []  # the gate's requests, parsed
        self.closed = asyncio.get_running_loop().create_future()
        self.cut = None  # set to end the link from the relay's side

    def is_control(self):
        """The gate's own link: the only one that creates rooms (with the admin key)."""
        return any(m.get("body", {}).get("request") == "create" for m in self.sent)

    def rooms(self, request):
        return [m["body"]["room"] for m in self.sent
                if m.get("janus") == "message" and m.get("body", {}).get("request") == request]

    def is_open(self):
        return not self.closed.done()


class JanusRelay:
    def __init__(self, connect_janus, port, janus="janus-1"):
        """connect_janus() gives a websockets connection to Janus, to be awaited."""
        self.connect_janus = connect_janus
        self.janus = janus
        self.port = port
        self.links = []
        self.server = None

    async def start(self):
        self.server = await websockets.serve(self._serve, "127.0.0.1", self.port,
                                             subprotocols=["janus-protocol"], max_size=None)
        return self

    async def stop(self):
        self.server.close()
        await self.server.wait_closed()

    async def _serve(self, gate_side, path):
        link = RelayedLink(path, self.janus)
        link.cut = asyncio.get_running_loop().create_future()
        self.links.append(link)
        connect_janus = self.connect_janus
        try:
            async with connect_janus() as janus_side:
                await self._pipe(gate_side, janus_side, link)
        except (OSError, websockets.exceptions.WebSocketException):
            pass  # either side gone: the link has ended
        finally:
            if not link.closed.done():
                link.closed.set_result(None)

    async def _pipe(self, gate_side, janus_side, link):
        async def upstream():
            try:
                async for text in gate_side:
                    link.sent.append(json.loads(text))
                    await janus_side.send(text)
            except websockets.exceptions.ConnectionClosed:
                pass

        async def downstream():
            try:
                async for text in janus_side:
                    await gate_side.send(text)
            except websockets.exceptions.ConnectionClosed:
                pass

        tasks = [asyncio.ensure_future(t) for t in (upstream(), downstream(), link.cut)]
        try:
            await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
        finally:
            for task in tasks:
                task.cancel()
            try:
                await gate_side.close()
            except (RuntimeError, OSError, websockets.exceptions.WebSocketException):
                pass  # the gate's side is already gone

    def cut(self, path, controls_only=False):
        """Ends every open link of path (as a balancer does when its Janus is gone), or only
        the gate's control links."""
        for link in self.links:
            if (link.path == path and link.is_open() and not link.cut.done() and
                    (link.is_control() or not controls_only)):
                link.cut.set_result(None)

    def send_new_links_to(self, connect_janus, janus):
        """Links opened from now on go to another Janus; open ones stay where they are."""
        self.connect_janus, self.janus = connect_janus, janus

    def controls(self, path):
        return [link for link in self.links if link.path == path and link.is_control()]
