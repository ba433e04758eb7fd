#include "rsd/rsd_handshake.hpp"

#include "xpc/remote_xpc_client.hpp"

namespace pelorus::rsd {

using xpc::XPCDictionary;
using xpc::XPCObject;

namespace {

[[noreturn]] void missing(const char* what) {
  throw PelorusError::unexpected_response(std::string("missing ") + what + " in RSD handshake");
}

std::optional<RsdServiceInfo> read_service(const plist::Value& value) {
  const plist::Dictionary* entry = value.as_dictionary();
  if (entry == nullptr) {
    log().warn("Service is not a dictionary!");
    return std::nullopt;
  }
  const std::string* entitlement = entry->get_string("Entitlement");
  if (entitlement == nullptr) {
    log().warn("Service did not contain entitlement string");
    return std::nullopt;
  }
  const std::string* port_text = entry->get_string("Port");
  const auto port = port_text ? parse_port(*port_text) : std::nullopt;
  if (!port) {
    log().warn("Service did not contain port string");
    return std::nullopt;
  }
  RsdServiceInfo info{*entitlement, *port, false, std::nullopt, std::nullopt};
  if (const plist::Dictionary* props = properties_of(entry)) {
    info.uses_remote_xpc = props->get_boolean("UsesRemoteXPC").value_or(false);
    if (const plist::Array* features = props->get_array("Features")) {
      std::vector<std::string> names;
      for (const auto& f : *features)
        if (const std::string* s = f.as_string()) names.push_back(*s);
      info.features = std::move(names);
    }
    info.service_version = props->get_signed("ServiceVersion");
  }
  return info;
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint32_t(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return std::uint16_t(value);
}

const plist::Dictionary* properties_of(const plist::Dictionary* dictionary) {
  return dictionary ? dictionary->get_dictionary("Properties") : nullptr;
}

XPCObject rsd_handshake_request(const Uuid& uuid) {
  return XPCDictionary{
      {"MessageType", XPCObject("Handshake")},
      {"MessagingProtocolVersion", XPCObject(std::uint64_t{7})},
      {"UUID", XPCObject(uuid)},
      {"Properties", XPCObject(XPCDictionary{{"RemoteXPCVersionFlags", XPCObject(std::uint64_t{0x0100000000000006})},
                                             {"SensitivePropertiesVisible", XPCObject(true)}})},
      {"Services", XPCObject(XPCDictionary{})},
  };
}

RsdHandshake RsdHandshake::from_answer(const plist::Value& answer) {
  const plist::Dictionary* dict = answer.as_dictionary();
  const plist::Dictionary* services = dict ? dict->get_dictionary("Services") : nullptr;
  if (services == nullptr) missing("Services dictionary");
  RsdHandshake handshake;
  for (const auto& [name, value] : *services) {
    if (auto info = read_service(value)) handshake.services.insert_or_assign(name, std::move(*info));
  }
  const auto version = dict->get_signed("MessagingProtocolVersion");
  if (!version) missing("MessagingProtocolVersion");
  const std::string* uuid = dict->get_string("UUID");
  if (uuid == nullptr) missing("UUID");
  const plist::Dictionary* properties = properties_of(dict);
  if (properties == nullptr) missing("Properties dictionary");
  handshake.protocol_version = *version;
  handshake.uuid = *uuid;
  handshake.properties = *properties;
  return handshake;
}

asio::awaitable<RsdHandshake> RsdHandshake::create(ReadWritePtr stream, crypto::RandomSource& random) {
  auto client = co_await xpc::RemoteXpcClient::create(std::move(stream));
  co_await client.do_handshake();
  XPCObject request = rsd_handshake_request(crypto::random_uuid(random));
  co_await client.send_object(std::move(request), false);
  const plist::Value answer = co_await client.recv_root();
  co_return from_answer(answer);
}

}  // namespace pelorus::rsd
