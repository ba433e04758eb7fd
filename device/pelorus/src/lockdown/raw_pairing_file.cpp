#include "lockdown/raw_pairing_file.hpp"

#include "core/pelorus_error.hpp"
#include "plist/structure_texts.hpp"

namespace pelorus::lockdown {
namespace {

[[noreturn]] void refuse_type(const plist::Value& found, const char* expected) {
  throw PelorusError::plist(plist::invalid_type(found, expected));
}

const plist::Value& required(const plist::Dictionary& d, const char* key) {
  const plist::Value* v = d.get(key);
  if (!v) throw PelorusError::plist(plist::missing_field(key));
  return *v;
}

Bytes data_field(const plist::Value& v) {
  if (!v.as_data()) refuse_type(v, "a byte array");
  return *v.as_data();
}

std::string string_field(const plist::Value& v) {
  if (!v.as_string()) refuse_type(v, "a string");
  return *v.as_string();
}

}  // namespace

RawPairingFile RawPairingFile::from_value(const plist::Value& value) {
  const plist::Dictionary* d = value.as_dictionary();
  if (!d) refuse_type(value, "struct RawPairingFile");
  RawPairingFile raw;
  raw.device_certificate = data_field(required(*d, "DeviceCertificate"));
  raw.host_private_key = data_field(required(*d, "HostPrivateKey"));
  raw.host_certificate = data_field(required(*d, "HostCertificate"));
  raw.root_private_key = data_field(required(*d, "RootPrivateKey"));
  raw.root_certificate = data_field(required(*d, "RootCertificate"));
  raw.system_buid = string_field(required(*d, "SystemBUID"));
  raw.host_id = string_field(required(*d, "HostID"));
  if (const plist::Value* v = d->get("EscrowBag")) raw.escrow_bag = data_field(*v);
  raw.wifi_mac_address = string_field(required(*d, "WiFiMACAddress"));
  if (const plist::Value* v = d->get("UDID")) raw.udid = string_field(*v);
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
