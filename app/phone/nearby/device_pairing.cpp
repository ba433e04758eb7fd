#include "phone/nearby/device_pairing.hpp"

#include <nlohmann/json.hpp>

#include <optional>

#include "base/json_fields.hpp"
#include "base/utf8.hpp"
#include "phone/device/device_session.hpp"
#include "platform/host_names.hpp"
#include "platform/serial_queue.hpp"

namespace valtric::phone::nearby {
namespace {

namespace dnssd = platform::dnssd;
using LibraryFailure = device::DeviceSession::LibraryFailure;

constexpr const char* kCannotListen = "can't listen";
constexpr const char* kUnreadableAdvert = "unreadable advert";
constexpr const char* kLocalNetworkRefused =
    "Allow Varora Orrin in Privacy & Security \u2192 Local Network, then try again.";
constexpr const char* kUnmonitored = "Couldn\u2019t monitor the pairing announcement.";
constexpr const char* kNoAnswer = "no answer";
constexpr const char* kUnreadableAnswer = "unreadable answer";
constexpr std::size_t kTxtEntryLimit = 256;

// The callbacks' context for one accept; both may be called from the library's thread.
struct Told {
  std::function<void(const std::string&)> code;
  std::function<void(const std::string&)> note;

  static void shown(const char* text, void* self) {
    if (text && self) static_cast<Told*>(self)->code(base::repairUTF8(text));
  }
  static void noted(const char* text, void* self) {
    if (text && self) static_cast<Told*>(self)->note(base::repairUTF8(text));
  }
};

}  // namespace

// The registration's queue and state: the state is written only by replies on the queue and
// read only by a blocking hop onto it.
struct DevicePairing::Advertisement {
  platform::SerialQueue queue{queueLabel};
  Registration state = Registration::pending;
};

// What a listen hands out.
struct DevicePairing::Advert {
  std::uint16_t port = 0;
  std::string identifier;
  std::map<std::string, std::string> txt;

  // The advert text, or nothing when it is not the library's form (an identifier only when asked).
  static std::optional<Advert> read(const std::string& text, bool withIdentifier) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto port = json.find("port");
    auto txt = json.find("txt");
    if (port == json.end() || !port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) return std::nullopt;
    if (txt == json.end() || !txt->is_object()) return std::nullopt;
    Advert advert;
    advert.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
    for (const auto& [key, value] : txt->items()) {
      if (!value.is_string()) return std::nullopt;
      advert.txt[key] = value.get<std::string>();
    }
    if (withIdentifier) {
      auto identifier = json.find("identifier");
      if (identifier == json.end() || !identifier->is_string()) return std::nullopt;
      advert.identifier = identifier->get<std::string>();
    }
    return advert;
  }
};

DevicePairing::Registration DevicePairing::result(std::int32_t error, std::uint32_t flags) {
  if (error == dnssd::kPolicyDenied || error == dnssd::kNoAuth) return Registration::denied;
  if (error == dnssd::kNoError && (flags & dnssd::kFlagsAdd)) return Registration::advertised;
  return Registration::unavailable;
}

std::string DevicePairing::model() {
  const std::string model = platform::hardwareModel();
  return model.empty() ? "Mac" : model;
}

std::vector<std::uint8_t> DevicePairing::txtRecord(const std::map<std::string, std::string>& pairs) {
  std::vector<std::uint8_t> record;
  for (const auto& [key, value] : pairs) {  // a map keeps its keys in ascending order
    std::string entry = key + "=" + value;
    while (entry.size() >= kTxtEntryLimit) {
      // Drop the last character: its lead byte and the continuation bytes after it.
      std::size_t last = entry.size() - 1;
      while (last > 0 && (static_cast<unsigned char>(entry[last]) & 0xC0) == 0x80) --last;
      entry.resize(last);
    }
    record.push_back(static_cast<std::uint8_t>(entry.size()));
    record.insert(record.end(), entry.begin(), entry.end());
  }
  return record;
}

std::string DevicePairing::take(char* text) const {
  std::string copy = text ? text : "";
  if (text) api_->stringFree(text);
  return copy;
}

DevicePairing::DevicePairing(const std::string& name, const std::string& host, std::shared_ptr<const device::BrApi> api,
                             dnssd::DnsSd& dnssd)
    : api_(std::move(api)), name_(name) {
  char* info = nullptr;
  char* error = nullptr;
  pairing_ = api_->pairingListen(name.c_str(), model().c_str(), host.c_str(), &info, &error);
  const std::string errorText = take(error);
  const bool hadInfo = info != nullptr;
  const std::string infoText = take(info);
  if (pairing_ == nullptr) throw LibraryFailure::message(errorText.empty() ? kCannotListen : errorText);
  std::optional<Advert> advert = hadInfo ? Advert::read(infoText, true) : std::nullopt;
  try {
    if (!advert) throw LibraryFailure::message(kUnreadableAdvert);
    announce(*advert, dnssd);
  } catch (...) {
    api_->pairingFree(pairing_);
    throw;
  }
  port_ = advert->port;
  txt_ = std::move(advert->txt);
}

void DevicePairing::announce(const Advert& advert, dnssd::DnsSd& dnssd) {
  auto announcement = std::make_unique<Advertisement>();
  Advertisement* state = announcement.get();
  auto registered =
      dnssd.registerService({advert.identifier, serviceType, domain, advert.port, txtRecord(advert.txt)},
                            [state](std::uint32_t flags, std::int32_t error) { state->state = result(error, flags); });
  if (registered.error == dnssd::kNoAuth || registered.error == dnssd::kPolicyDenied)
    throw LibraryFailure::message(kLocalNetworkRefused);
  const std::string refused = "Can\u2019t announce on the local network (" + std::to_string(registered.error) + ").";
  if (registered.error == dnssd::kServiceNotRunning) throw NoDnsSd(refused);
  if (registered.error != dnssd::kNoError || !registered.registration) throw LibraryFailure::message(refused);
  if (registered.registration->monitor([state](std::function<void()> task) { state->queue.async(std::move(task)); }) !=
      dnssd::kNoError) {
    registered.registration.reset();
    throw LibraryFailure::message(kUnmonitored);
  }
  advert_ = std::move(registered.registration);
  announcement_ = std::move(announcement);
}

DevicePairing::DevicePairing(const std::string& name, const std::string& host, int socket, const std::string& only,
                             std::shared_ptr<const device::BrApi> api)
    : api_(std::move(api)), name_(name) {
  char* info = nullptr;
  char* error = nullptr;
  pairing_ = api_->pairingListenOn(name.c_str(), model().c_str(), host.c_str(), socket, only.c_str(), &info, &error);
  const std::string errorText = take(error);
  const bool hadInfo = info != nullptr;
  const std::string infoText = take(info);
  if (pairing_ == nullptr) throw LibraryFailure::message(errorText.empty() ? kCannotListen : errorText);
  std::optional<Advert> advert = hadInfo ? Advert::read(infoText, false) : std::nullopt;
  if (!advert) {
    api_->pairingFree(pairing_);
    throw LibraryFailure::message(kUnreadableAdvert);
  }
  port_ = advert->port;
  txt_ = std::move(advert->txt);
}

DevicePairing::~DevicePairing() {
  // The announcement goes on its own queue, so that no reply runs during or after it.
  if (advert_ && announcement_) announcement_->queue.sync([this] { advert_.reset(); });
  api_->pairingFree(pairing_);
}

DevicePairing::Registration DevicePairing::registration() const {
  if (!announcement_) return Registration::unavailable;
  Registration now = Registration::unavailable;
  announcement_->queue.sync([&] { now = announcement_->state; });
  return now;
}

DevicePairing::Paired DevicePairing::accept(std::function<void(const std::string&)> note,
                                            std::function<void(const std::string&)> code) {
  Told told{std::move(code), std::move(note)};
  char* reply = api_->pairingAccept(pairing_, &Told::shown, &Told::noted, &told);
  if (reply == nullptr) throw LibraryFailure::message(kNoAnswer);
  const auto answer = nlohmann::json::parse(take(reply), nullptr, false);
  if (!answer.is_object()) throw LibraryFailure::message(kUnreadableAnswer);
  auto ok = answer.find("ok");
  const bool succeeded = ok != answer.end() && ok->is_boolean() && ok->get<bool>();
  auto udid = answer.find("udid");
  auto pairing = answer.find("pairing");
  if (succeeded && udid != answer.end() && udid->is_string() && pairing != answer.end() && pairing->is_string()) {
    const std::string record = pairing->get<std::string>();
    return Paired{udid->get<std::string>(), base::textField(answer, "name").value_or(""),
                  base::textField(answer, "model").value_or(""), base::textField(answer, "address").value_or(""),
                  std::vector<std::uint8_t>(record.begin(), record.end())};
  }
  const std::string text = base::textField(answer, "error").value_or("failed");
  auto incomplete = answer.find("incomplete");
  if (incomplete != answer.end() && incomplete->is_boolean() && incomplete->get<bool>()) throw NotCompleted(text);
  throw LibraryFailure::message(text);
}

void DevicePairing::cancel() { api_->pairingCancel(pairing_); }

}  // namespace valtric::phone::nearby
