"""What the Python phone scripts share: RPPairing framing, TLV8 and HKDF-SHA512."""
import json
import struct

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


class Connection:
    """One RPPairing stream; `originated_by` is what this side puts in its messages."""

    def __init__(self, sock, originated_by):
        self.sock = sock
        self.originated_by = originated_by
        self.sequence = 0

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("connection closed")
            data += chunk
        return data

    def receive(self):
        """The next frame's JSON."""
        self.recv_exact(9)
        (n,) = struct.unpack(">H", self.recv_exact(2))
        return json.loads(self.recv_exact(n))

    def send_message(self, message):
        body = json.dumps({"message": message, "originatedBy": self.originated_by,
                           "sequenceNumber": self.sequence}).encode()
        self.sequence += 1
        self.sock.sendall(b"RPPairing" + struct.pack(">H", len(body)) + body)


def tlv(items):
    out = b""
    for t, v in items:
        for i in range(0, max(len(v), 1), 255):
            piece = v[i:i + 255]
            out += bytes([t, len(piece)]) + piece
    return out


def untlv(data):
    """The values by type (split items joined) and the types in wire order."""
    out, order, p = {}, [], 0
    while p + 2 <= len(data):
        t, n = data[p], data[p + 1]
        out[t] = out.get(t, b"") + data[p + 2:p + 2 + n]
        order.append(t)
        p += 2 + n
    return out, order


def hkdf(ikm, salt, info):
    return HKDF(algorithm=hashes.SHA512(), length=32, salt=salt, info=info).derive(ikm)
