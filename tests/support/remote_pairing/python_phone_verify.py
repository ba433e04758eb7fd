"""The phone's side of one pair-verify, written over Python's `cryptography`
package, to check the Mac's client against cryptography nobody here wrote.

Usage: python_phone_verify.py PHONE_SEED_HEX PHONE_ID MAC_PUBLIC_KEY_HEX PORT_REPLY
Prints the listening port, then after the session one line per result.
"""
import base64
import json
import socket
import struct
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.exceptions import InvalidSignature

from rp_wire import Connection, hkdf, tlv, untlv

seed = bytes.fromhex(sys.argv[1])
phone_id = sys.argv[2].encode()
mac_public = Ed25519PublicKey.from_public_bytes(bytes.fromhex(sys.argv[3]))
port_reply = int(sys.argv[4])
phone_key = Ed25519PrivateKey.from_private_bytes(seed)

server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
server.settimeout(4)
print(server.getsockname()[1], flush=True)
conn, _ = server.accept()
conn.settimeout(4)
wire = Connection(conn, "device")
receive, send_message = wire.receive, wire.send_message


def send_plain(payload):
    send_message({"plain": {"_0": payload}})


def pairing_data(message):
    return base64.b64decode(message["event"]["_0"]["pairingData"]["_0"]["data"], validate=True)


nonce = lambda label: b"\0\0\0\0" + label

handshake = receive()["message"]["plain"]["_0"]
assert handshake["request"]["_0"]["handshake"]["_0"]["hostOptions"]["attemptPairVerify"] is True
send_plain({"response": {"_1": {"handshake": {"_0": {"wireProtocolVersion": 19}}}}})

m1, _ = untlv(pairing_data(receive()["message"]["plain"]["_0"]))
assert m1[6] == b"\x01"
mac_ephemeral = m1[3]
ephemeral = X25519PrivateKey.generate()
own = ephemeral.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
shared = ephemeral.exchange(X25519PublicKey.from_public_bytes(mac_ephemeral))
k = hkdf(shared, b"Pair-Verify-Encrypt-Salt", b"Pair-Verify-Encrypt-Info")
signature = phone_key.sign(own + phone_id + mac_ephemeral)
sealed = ChaCha20Poly1305(k).encrypt(nonce(b"PV-Msg02"), tlv([(1, phone_id), (10, signature)]), None)
m2 = tlv([(6, b"\x02"), (3, own), (5, sealed)])
send_plain({"event": {"_0": {"pairingData": {"_0": {"data": base64.b64encode(m2).decode(), "kind": "verifyManualPairing",
                                                  "startNewSession": False}}}}})

m3, _ = untlv(pairing_data(receive()["message"]["plain"]["_0"]))
inner, _ = untlv(ChaCha20Poly1305(k).decrypt(nonce(b"PV-Msg03"), m3[5], None))
try:
    mac_public.verify(inner[10], mac_ephemeral + inner[1] + own)
    verified = True
except InvalidSignature:
    verified = False
m4 = tlv([(6, b"\x04")] + ([] if verified else [(7, b"\x02")]))
send_plain({"event": {"_0": {"pairingData": {"_0": {"data": base64.b64encode(m4).decode(), "kind": "verifyManualPairing",
                                                  "startNewSession": False}}}}})
print("mac_signature_ok=%d" % verified)
print("mac_identifier=%s" % inner[1].decode())
if verified:
    client_key = hkdf(shared, None, b"ClientEncrypt-main")
    server_key = hkdf(shared, None, b"ServerEncrypt-main")
    request = receive()["message"]["streamEncrypted"]["_0"]
    counter_nonce = struct.pack("<Q", 0) + b"\0\0\0\0"
    plain = json.loads(ChaCha20Poly1305(client_key).decrypt(counter_nonce, base64.b64decode(request, validate=True), None))
    listener = plain["request"]["_0"]["createListener"]
    print("listener_key_matches=%d" % (base64.b64decode(listener["key"]) == shared))
    print("transport=%s" % listener["transportProtocolType"])
    reply = json.dumps({"response": {"_1": {"createListener": {"port": port_reply}}}}).encode()
    send_message({"streamEncrypted": {"_0": base64.b64encode(
        ChaCha20Poly1305(server_key).encrypt(counter_nonce, reply, None)).decode()}})
print("shared=%s" % shared.hex(), flush=True)
conn.close()
