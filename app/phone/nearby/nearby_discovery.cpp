/*
 * Browses the local network for phones and picks the endpoint that belongs to the stored pairing.
 * The browser reports through found, removed and didNotSearch, and each service kept is resolved
 * with notify as its callback. records() turns the services into ports, addresses and a recognized
 * mark, worked out anew on each call, and state() and resolve() both judge by that list.
 * setPairing supplies the identity key, without which nothing is recognized.
 */
#include "phone/nearby/nearby_discovery.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <plist/plist.h>
#include <sys/socket.h>
#include <uuid/uuid.h>

#include <cstdlib>
#include <cstring>

#include "base/bytes.hpp"
#include "base/utf8.hpp"
#include "phone/nearby/nearby_network.hpp"
#include "platform/dnssd/txt_record.hpp"

namespace valtric::phone::nearby {
namespace {

constexpr std::size_t kIdentityKeyBytes = 16;
constexpr std::size_t kAuthTagBytes = 8;
// The same bound resolve() puts on a hint's port, written there as above 1024.
constexpr std::uint16_t kLowestPort = 1025;
constexpr std::size_t kMinimumSocketAddress = 16;
constexpr std::size_t kHostTextBuffer = 1025;

// The numeric host text of socket-address bytes; nothing when they are none.
std::optional<std::string> hostText(const NearbyDiscovery::Bytes& raw) {
  sockaddr_storage address{};
  // The upper bound keeps the memcpy inside `address`; the copy also gives getnameinfo aligned
  // storage, which a byte vector doesn't promise.
  if (raw.size() < kMinimumSocketAddress || raw.size() > sizeof address) return std::nullopt;
  std::memcpy(&address, raw.data(), raw.size());
  char text[kHostTextBuffer] = {};
  // NI_NUMERICHOST formats the address without a name lookup, so the call doesn't wait on the
  // network.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(raw.size()), text, sizeof text,
                  nullptr, 0, NI_NUMERICHOST) != 0)
    return std::nullopt;
  return std::string(text);
}

// TXT values are raw bytes; one that isn't valid UTF-8 counts as missing.
std::optional<std::string> utf8Entry(const std::map<std::string, NearbyDiscovery::Bytes>& txt, const char* key) {
  auto it = txt.find(key);
  if (it == txt.end() ||
      !base::isValidUTF8(std::string_view(reinterpret_cast<const char*>(it->second.data()), it->second.size())))
    return std::nullopt;
  return std::string(it->second.begin(), it->second.end());
}

bool isUuid(const std::string& text) {
  uuid_t parsed;
  // uuid_parse reads only up to the first null byte, so the length check rejects a text that
  // carries more after it.
  return text.size() == 36 && uuid_parse(text.c_str(), parsed) == 0;
}

bool isIPv4(const std::string& text) {
  in_addr parsed{};
  return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

}  // namespace

// The loop is captured by reference and has to outlive the browser, which posts its tasks there.
NearbyDiscovery::NearbyDiscovery(std::shared_ptr<const device::BrApi> api, platform::dnssd::DnsSd& dnssd,
                                 base::RunLoop& loop)
    : api_(std::move(api)),
      browser_(dnssd.browser([&loop](std::function<void()> task) { loop.post(std::move(task)); })) {}

NearbyDiscovery::~NearbyDiscovery() { stop(); }

void NearbyDiscovery::setPairing(const base::Bytes& record) {
  // Cleared first, so an empty or unreadable record, or one without the key as data, leaves no key
  // instead of the previous one.
  identityKey_.reset();
  plist_t root = nullptr;
  if (!record.empty() && record.size() <= UINT32_MAX)
    plist_from_memory(reinterpret_cast<const char*>(record.data()), static_cast<std::uint32_t>(record.size()), &root);
  if (root == nullptr) return;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t key = plist_dict_get_item(root, "alt_irk");
    if (key != nullptr && plist_get_node_type(key) == PLIST_DATA) {
      char* data = nullptr;
      std::uint64_t length = 0;
      // libplist hands out an allocated copy that has to be freed here, while `key` belongs to
      // `root` and goes with it.
      plist_get_data_val(key, &data, &length);
      identityKey_ = base::Bytes(data, data + length);
      std::free(data);
    }
  }
  plist_free(root);
}

void NearbyDiscovery::start() {
  searchFailed_ = false;
  browser_->search(serviceType, domain, this);
}

void NearbyDiscovery::stop() {
  browser_->stop();
  // The resolve callbacks capture `this`, so each service is stopped before it is dropped; the
  // destructor relies on this too.
  for (auto& [name, service] : services_) service->stop();
  services_.clear();
}

void NearbyDiscovery::notify() const {
  if (changed_) changed_();
}

void NearbyDiscovery::found(std::shared_ptr<platform::dnssd::Service> service) {
  if (services_.size() >= maximumServices || service->name().size() > maximumNameBytes) return;
  // A name found again replaces its entry, and the earlier service is stopped before its place is
  // taken.
  if (auto known = services_.find(service->name()); known != services_.end()) known->second->stop();
  services_[service->name()] = service;
  service->resolve(resolveTimeout, [this] { notify(); });
}

void NearbyDiscovery::removed(const std::string& name) {
  auto it = services_.find(name);
  if (it == services_.end()) return;
  it->second->stop();
  services_.erase(it);
}

void NearbyDiscovery::didNotSearch() {
  searchFailed_ = true;
  notify();
}

std::vector<NearbyDiscovery::Record> NearbyDiscovery::records() const {
  std::vector<Record> records;
  for (const auto& [name, service] : services_) {
    const int port = service->port();
    // A service without a usable port gives no record, which is why state() says "resolving" when
    // services exist but the list is empty.
    if (port < kLowestPort || port > 65535) continue;
    Record record{name, {}, static_cast<std::uint16_t>(port), false};
    for (const auto& raw : service->addresses()) {
      const auto text = hostText(raw);
      if (!text) continue;
      if (auto form = NearbyNetwork::canonical(*text)) record.addresses.push_back(std::move(*form));
    }
    const auto txt = service->txtRecord();
    // A missing TXT record is treated as an empty one and so is never recognized.
    record.recognized = recognizes(txt ? platform::dnssd::txtDictionary(*txt) : std::map<std::string, base::Bytes>{},
                                   identityKey_, *api_);
    records.push_back(std::move(record));
  }
  return records;
}

std::string NearbyDiscovery::state() const {
  if (searchFailed_) return "unavailable";
  if (services_.empty()) return "searching";
  const auto made = records();
  if (made.empty()) return "resolving";
  for (const auto& record : made)
    if (record.recognized) return "matched";
  return "no_match";
}

std::optional<NearbyDevice> NearbyDiscovery::resolve(const std::optional<NearbyDevice>& hint) const {
  return resolve(hint, records(), [](const std::string& address) { return NearbyNetwork::onLAN(address); });
}

std::optional<NearbyDevice> NearbyDiscovery::resolve(const std::optional<NearbyDevice>& hint,
                                                     const std::vector<Record>& records,
                                                     const std::function<bool(const std::string&)>& permits) {
  // The hinted instance goes in first and again in the second pass. The repeat is reached only
  // when the first try found no permitted address.
  std::vector<const Record*> tried;
  for (const auto& record : records)
    if (record.recognized && hint && hint->instance && record.name == *hint->instance) tried.push_back(&record);
  for (const auto& record : records)
    if (record.recognized) tried.push_back(&record);
  for (const Record* record : tried) {
    std::vector<std::string> passing;
    for (const auto& address : record->addresses)
      if (permits(address)) passing.push_back(address);
    if (passing.empty()) continue;
    auto chosen = std::find_if(passing.begin(), passing.end(), isIPv4);
    if (hint && std::find(passing.begin(), passing.end(), hint->address) != passing.end())
      chosen = std::find(passing.begin(), passing.end(), hint->address);
    else if (chosen == passing.end())
      chosen = passing.begin();
    return NearbyDevice{*chosen, record->port, record->name};
  }
  // With no usable recognized record, the last known endpoint is kept as long as its address is
  // still permitted.
  if (hint && permits(hint->address) && hint->port > 1024) return hint;
  return std::nullopt;
}

bool NearbyDiscovery::recognizes(const std::map<std::string, base::Bytes>& txt, const std::optional<base::Bytes>& key,
                                 const device::BrApi& api) {
  // The library is asked only with a key and a tag of the exact sizes and a well-formed UUID;
  // anything else is simply not recognized.
  if (!key || key->size() != kIdentityKeyBytes) return false;
  const auto identifier = utf8Entry(txt, "identifier");
  if (!identifier || !isUuid(*identifier)) return false;
  const auto tag = utf8Entry(txt, "authTag");
  if (!tag || tag->size() != kAuthTagBytes) return false;
  return api.pairingRecognizes(key->data(), key->size(), identifier->c_str(), tag->c_str());
}

}  // namespace valtric::phone::nearby
