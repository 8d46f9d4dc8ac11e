"""A small TURN client over UDP (RFC 5389 messages, RFC 5766 Allocate and CreatePermission).

Just what the coturn test needs: an allocation with long-term credentials,
then permissions for peers, each answer read as success or an error code.
"""
import hashlib
import hmac
import os
import socket
import struct
import zlib

MAGIC = 0x2112A442
ALLOCATE, CREATE_PERMISSION = 0x0003, 0x0008
SUCCESS, ERROR = 0x0100, 0x0110
USERNAME, MESSAGE_INTEGRITY, ERROR_CODE = 0x0006, 0x0008, 0x0009
XOR_PEER_ADDRESS, REALM, NONCE = 0x0012, 0x0014, 0x0015
REQUESTED_TRANSPORT, FINGERPRINT = 0x0019, 0x8028
UDP = 17


def attribute(kind, value):
    return struct.pack("!HH", kind, len(value)) + value + b"\0" * (-len(value) % 4)


def xor_address(address, port):
    packed = socket.inet_aton(address)
    xored = bytes(a ^ b for a, b in zip(packed, struct.pack("!I", MAGIC)))
    return struct.pack("!BBH", 0, 1, port ^ (MAGIC >> 16)) + xored


def parse(data):
    """(message type, transaction id, {attribute: value}) of a STUN message."""
    kind, length, magic = struct.unpack("!HHI", data[:8])
    if magic != MAGIC or len(data) != 20 + length:
        raise ValueError("not a STUN message")
    attributes, rest = {}, data[20:]
    while rest:
        key, size = struct.unpack("!HH", rest[:4])
        attributes.setdefault(key, rest[4:4 + size])
        rest = rest[4 + size + (-size % 4):]
    return kind, data[8:20], attributes


def error_code(attributes):
    value = attributes.get(ERROR_CODE, b"\0\0\0\0")
    return (value[2] & 7) * 100 + value[3]


class TurnClient:
    def __init__(self, server, source="127.0.0.1"):
        self.server = server
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((source, 0))
        self.sock.settimeout(1)
        self.key = self.auth = None

    def close(self):
        self.sock.close()

    def _request(self, method, attributes):
        """Sends one request (signed once credentials are set); returns (ok, code, attrs)."""
        transaction = os.urandom(12)
        body = b"".join(attribute(k, v) for k, v in attributes + (self.auth or []))
        if self.key:
            header = struct.pack("!HHI", method, len(body) + 24, MAGIC) + transaction
            body += attribute(MESSAGE_INTEGRITY,
                              hmac.new(self.key, header + body, hashlib.sha1).digest())
        header = struct.pack("!HHI", method, len(body) + 8, MAGIC) + transaction
        crc = (zlib.crc32(header + body) ^ 0x5354554E) & 0xFFFFFFFF
        message = header + body + attribute(FINGERPRINT, struct.pack("!I", crc))
        for _ in range(3):  # UDP: a lost datagram is sent again, three times at most
            self.sock.sendto(message, self.server)
            try:
                while True:
                    kind, answered, attrs = parse(self.sock.recv(2048))
                    if answered == transaction:
                        return kind == method | SUCCESS, error_code(attrs), attrs
            except socket.timeout:
                continue
        raise TimeoutError("the TURN server did not answer")

    def allocate(self, username, password):
        """Allocate with long-term credentials: 0 when granted, else the error code."""
        transport = [(REQUESTED_TRANSPORT, bytes([UDP, 0, 0, 0]))]
        ok, code, attrs = self._request(ALLOCATE, transport)
        if ok or code != 401:
            return 0 if ok else code
        realm, nonce = attrs[REALM], attrs[NONCE]
        self.key = hashlib.md5(b"%s:%s:%s" % (username.encode(), realm,
                                              password.encode())).digest()
        self.auth = [(USERNAME, username.encode()), (REALM, realm), (NONCE, nonce)]
        ok, code, _ = self._request(ALLOCATE, transport)
        return 0 if ok else code

    def permit(self, peer):
        """CreatePermission for peer (no packet goes to it): 0 when granted, else the code."""
        ok, code, _ = self._request(CREATE_PERMISSION, [(XOR_PEER_ADDRESS, xor_address(peer, 9))])
        return 0 if ok else code

    def binding(self):
        """A plain Binding request: True once the server answers one."""
        try:
            ok, _, _ = self._request(0x0001, [])
            return ok
        except TimeoutError:
            return False
