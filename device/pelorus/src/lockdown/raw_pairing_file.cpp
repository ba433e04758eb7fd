#include "lockdown/raw_pairing_file.hpp"

#include "plist/structure_texts.hpp"

namespace pelorus::lockdown {
namespace {

using plist::refuse_type;
using plist::required_field;

Bytes data_field(const plist::Value& v) {
  if (!v.as_data()) refuse_type(v, "a byte array");
  return *v.as_data();
}

}  // namespace

RawPairingFile RawPairingFile::from_value(const plist::Value& value) {
  const plist::Dictionary* d = value.as_dictionary();
  if (!d) refuse_type(value, "struct RawPairingFile");
  RawPairingFile raw;
  raw.device_certificate = data_field(required_field(*d, "DeviceCertificate"));
  raw.host_private_key = data_field(required_field(*d, "HostPrivateKey"));
  raw.host_certificate = data_field(required_field(*d, "HostCertificate"));
  raw.root_private_key = data_field(required_field(*d, "RootPrivateKey"));
  raw.root_certificate = data_field(required_field(*d, "RootCertificate"));
  raw.system_buid = plist::text_of(required_field(*d, "SystemBUID"));
  raw.host_id = plist::text_of(required_field(*d, "HostID"));
  if (const plist::Value* v = d->get("EscrowBag")) raw.escrow_bag = data_field(*v);
  raw.wifi_mac_address = plist::text_of(required_field(*d, "WiFiMACAddress"));
  if (const plist::Value* v = d->get("UDID")) raw.udid = plist::text_of(*v);
  return raw;
}

plist::Dictionary RawPairingFile::to_dictionary() const {
  plist::Dictionary d{{"DeviceCertificate", device_certificate},
                      {"HostPrivateKey", host_private_key},
                      {"HostCertificate", host_certificate},
                      {"RootPrivateKey", root_private_key},
                      {"RootCertificate", root_certificate},
                      {"SystemBUID", system_buid},
                      {"HostID", host_id}};
  if (escrow_bag) d.insert("EscrowBag", *escrow_bag);
  d.insert("WiFiMACAddress", wifi_mac_address);
  if (udid) d.insert("UDID", *udid);
  return d;
}

}  // namespace pelorus::lockdown
