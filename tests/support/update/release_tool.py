# Makes what an update server publishes, with Python's own libraries as the outside reference:
#   release_tool.py key KEY.pem          writes a new Ed25519 key, prints its public key (Base64)
#   release_tool.py sign KEY.pem FILE    prints the Ed25519 signature of FILE (Base64)
#   release_tool.py zip ENTRIES.json OUT writes the ZIP archive of the listed entries,
#       {"name", "data" | "plist" | "link", "mode", "stored"}; names ending in "/" are folders.
import base64
import json
import plistlib
import sys
import zipfile

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

command = sys.argv[1]
if command == "key":
    key = Ed25519PrivateKey.generate()
    with open(sys.argv[2], "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    raw = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    print(base64.b64encode(raw).decode())
elif command == "sign":
    with open(sys.argv[2], "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    with open(sys.argv[3], "rb") as f:
        print(base64.b64encode(key.sign(f.read())).decode())
elif command == "zip":
    with open(sys.argv[2]) as f:
        entries = json.load(f)
    with zipfile.ZipFile(sys.argv[3], "w") as archive:
        for entry in entries:
            info = zipfile.ZipInfo(entry["name"], date_time=(2025, 1, 1, 0, 0, 0))
            info.create_system = 3
            if "link" in entry:
                info.external_attr = 0o120777 << 16
                archive.writestr(info, entry["link"])
            elif entry["name"].endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(info, b"")
            else:
                info.external_attr = (0o100000 | entry.get("mode", 0o644)) << 16
                info.compress_type = zipfile.ZIP_STORED if entry.get("stored") else zipfile.ZIP_DEFLATED
                data = plistlib.dumps(entry["plist"]) if "plist" in entry else entry.get("data", "").encode()
                archive.writestr(info, data)
else:
    sys.exit("unknown command " + command)
