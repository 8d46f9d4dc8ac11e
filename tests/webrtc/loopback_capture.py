"""Every byte sent to given TCP ports on lo, as their servers read it.

A raw packet socket on lo (the private network namespace lets this test open
one) records what clients send; `texts()` gives per connection the HTTP heads
and, after a WebSocket upgrade, each frame unmasked, so a search of them sees
what the server received, not the client's masked bytes. UDP payloads are
kept too (media), to be searched as they are.
"""
import socket
import struct
import threading

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4


class LoopbackCapture:
    def __init__(self, ports, interface="lo"):
        """interface None: every interface of the network namespace it is made in."""
        self.ports = set(ports)
        self.segments = {}  # (client port, server port) -> {seq: payload}
        self.udp = []
        self.packets = 0
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        if interface:
            self.sock.bind((interface, 0))
        self.sock.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def add_port(self, port):
        self.ports.add(port)

    def _read(self):
        while self.running:
            try:
                frame, address = self.sock.recvfrom(70000)
            except socket.timeout:
                continue
            except OSError:
                return
            if address[2] != PACKET_OUTGOING:  # lo (and a bridge) shows each packet twice
                self._packet(frame[14:])

    def _packet(self, ip):
        if len(ip) < 20 or ip[0] >> 4 != 4:
            return
        self.packets += 1
        header = (ip[0] & 0x0F) * 4
        total = struct.unpack("!H", ip[2:4])[0]
        body = ip[header:total]
        if ip[9] == 17:
            self.udp.append(bytes(body[8:]))
        elif ip[9] == 6 and len(body) >= 20:
            sport, dport, seq = struct.unpack("!HHI", body[:8])
            payload = body[(body[12] >> 4) * 4:]
            if dport in self.ports and payload:
                self.segments.setdefault((sport, dport), {})[seq] = bytes(payload)

    def stop(self):
        self.running = False
        self.thread.join(5)
        self.sock.close()

    def texts(self):
        """[(server port, what it read: heads and unmasked WebSocket frames)]."""
        found = []
        for (_, port), segments in sorted(self.segments.items()):
            stream = b"".join(segments[seq] for seq in sorted(segments))
            found.append((port, _server_view(stream)))
        return found


def _server_view(stream):
    head_end = stream.find(b"\r\n\r\n")
    if head_end < 0 or b"upgrade: websocket" not in stream[:head_end].lower():
        return stream
    parts = [stream[:head_end + 4]]
    at = head_end + 4
    while at + 2 <= len(stream):
        length = stream[at + 1] & 0x7F
        masked = stream[at + 1] & 0x80
        at += 2
        if length == 126:
            length = struct.unpack("!H", stream[at:at + 2])[0]
            at += 2
        elif length == 127:
            length = struct.unpack("!Q", stream[at:at + 8])[0]
            at += 8
        mask = stream[at:at + 4] if masked else b"\0\0\0\0"
        at += 4 if masked else 0
        payload = stream[at:at + length]
        parts.append(bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
        at += length
    return b"\n".join(parts)
