"""The phone's side of one pair-setup, with SRP-6a on Python integers and
hashlib, and Ed25519 and ChaCha20-Poly1305 from Python's `cryptography`.

Usage: python_phone_setup.py MAC_PORT CODE PHONE_SEED_HEX PHONE_ID
Prints one line per result once the session is over.
"""
import base64
import hashlib
import os
import socket
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

from rp_wire import Connection, hkdf, tlv, untlv

# RFC 5054, 3072-bit group.
N = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
    "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C"
    "BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF", 16)
g = 5


def H(*parts):
    return hashlib.sha512(b"".join(parts)).digest()


def be(x):
    return x.to_bytes((x.bit_length() + 7) // 8, "big")


def pad(x):
    return x.to_bytes(384, "big")


mac_port, code, seed, phone_id = int(sys.argv[1]), sys.argv[2], bytes.fromhex(sys.argv[3]), sys.argv[4].encode()
phone_key = Ed25519PrivateKey.from_private_bytes(seed)
phone_public = phone_key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
conn = socket.create_connection(("127.0.0.1", mac_port), timeout=4)
wire = Connection(conn, "host")


def receive():
    return wire.receive()["message"]["plain"]["_0"]


def send(payload):
    wire.send_message({"plain": {"_0": payload}})


def send_tlv(items, start=False):
    send({"event": {"_0": {"pairingData": {"_0": {"data": base64.b64encode(tlv(items)).decode(),
                                                  "kind": "setupManualPairing", "startNewSession": start}}}}})


def receive_tlv():
    return untlv(base64.b64decode(receive()["event"]["_0"]["pairingData"]["_0"]["data"], validate=True))


def opack_string(s):
    b = s.encode()
    return bytes([0x40 + len(b)]) + b


send({"request": {"_0": {"handshake": {"_0": {"hostOptions": {"attemptPairVerify": False}, "wireProtocolVersion": 19}}}}})
reply = receive()["response"]["_1"]["handshake"]["_0"]
print("minimum_version=%d" % reply["minimumSupportedWireProtocolVersion"])

send_tlv([(0, b"\x00"), (6, b"\x01")], start=True)
m2, _ = receive_tlv()
salt, B = m2[2], int.from_bytes(m2[3], "big")
print("b_length=%d" % len(m2[3]))

a = int.from_bytes(os.urandom(32), "big")
A = pow(g, a, N)
k = int.from_bytes(H(be(N), pad(g)), "big")
x = int.from_bytes(H(salt, H(b"Pair-Setup:" + code.encode())), "big")
u = int.from_bytes(H(be(A), be(B)), "big")
S = pow((B - k * pow(g, x, N)) % N, a + u * x, N)
K = H(be(S))
hn, hg = H(be(N)), H(be(g))
M1 = H(bytes(p ^ q for p, q in zip(hn, hg)), H(b"Pair-Setup"), salt, pad(A), pad(B), K)
send_tlv([(6, b"\x03"), (3, be(A)), (4, M1)])

m4, _ = receive_tlv()
print("server_proof_ok=%d" % (m4.get(4) == H(be(A), M1, K)))

enc = hkdf(K, b"Pair-Setup-Encrypt-Salt", b"Pair-Setup-Encrypt-Info")
X = hkdf(K, b"Pair-Setup-Controller-Sign-Salt", b"Pair-Setup-Controller-Sign-Info")
info = bytes([0xE5]) + opack_string("altIRK") + bytes([0x70 + 16]) + bytes(range(16))
for key, value in [("accountID", "py-account"), ("model", "iPhone16,2"), ("name", "Python Phone"),
                   ("remotepairing_udid", "PY-UDID")]:
    info += opack_string(key) + opack_string(value)
inner = tlv([(1, phone_id), (3, phone_public), (10, phone_key.sign(X + phone_id + phone_public)), (17, info)])
sealed = ChaCha20Poly1305(enc).encrypt(b"\0\0\0\0PS-Msg05", inner, None)
send_tlv([(6, b"\x05"), (5, sealed)])

m6, order = receive_tlv()
print("state_last=%d" % (order[-1] == 6 and m6[6] == b"\x06"))
mac, _ = untlv(ChaCha20Poly1305(enc).decrypt(b"\0\0\0\0PS-Msg06", m6[5], None))
Y = hkdf(K, b"Pair-Setup-Accessory-Sign-Salt", b"Pair-Setup-Accessory-Sign-Info")
try:
    Ed25519PublicKey.from_public_bytes(mac[3]).verify(mac[10], Y + mac[1] + mac[3])
    print("mac_signature_ok=1")
except InvalidSignature:
    print("mac_signature_ok=0")
print("mac_identifier=%s" % mac[1].decode())
print("mac_public_key=%s" % mac[3].hex(), flush=True)
conn.close()
