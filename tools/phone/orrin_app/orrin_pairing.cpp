/*
 * Decodes a pairing and derives from its key the name the Mac is searched by. fromLink unwraps a
 * link to its JSON and passes other text through, so both forms meet the same checks in
 * readPairing. The result is a complete pairing or none.
 */
#include "tools/phone/orrin_app/orrin_pairing.hpp"

#include <arpa/inet.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"

namespace tools::phone::orrin_app {

namespace {

constexpr std::string_view kLinkHead = "valtric-live://pair?v=1#";
// The label the app hashes with the key to find the Mac; the Mac's link announces the same name.
constexpr std::string_view kServiceLabel = "valtric-live-bonjour-1";

// A dotted quad in 100.64.0.0/10, written as inet_ntop writes it.
bool tailscaleAddress(const std::string& text) {
  // Converting to binary and back accepts a single spelling per address, so comparing two accepted
  // strings compares the addresses.
  in_addr address{};
  char back[INET_ADDRSTRLEN] = {};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1 || !::inet_ntop(AF_INET, &address, back, sizeof back) ||
      text != back)
    return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address.s_addr);
  // A /10 fixes the top two bits of the second byte, here 01, which leaves 64 to 127. s_addr is in
  // network order, so bytes[0] is the first number on any host.
  return bytes[0] == 100 && bytes[1] >= 64 && bytes[1] <= 127;
}

std::optional<std::string> fromLink(const std::string& text) {
  if (!text.starts_with(kLinkHead)) return text;
  std::string base64 = text.substr(kLinkHead.size());
  while (!base64.empty() && (base64.back() == '\n' || base64.back() == '\r')) base64.pop_back();
  // Maps the URL-safe alphabet to the standard one; the padding is then restored, so 22 characters
  // gain two "=" to make 24.
  for (char& c : base64) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (base64.size() % 4 != 0) base64 += '=';
  auto json = pelorus::base64_decode(base64);
  if (!json) return std::nullopt;
  return std::string(json->begin(), json->end());
}

}  // namespace

bool PhonePairing::tailscale() const { return host != phone && tailscaleAddress(host) && tailscaleAddress(phone); }

std::optional<PhonePairing> readPairing(const std::string& text) {
  const auto json = fromLink(text);
  if (!json) return std::nullopt;
  // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
  // yields none.
  const auto document = nlohmann::json::parse(*json, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  for (const char* key : {"host", "phone", "name", "secret"})
    if (!document.contains(key) || !document[key].is_string()) return std::nullopt;
  const auto secret = pelorus::base64_decode(document["secret"].get<std::string>());
  PhonePairing pairing{document["host"], document["phone"], document["name"], {}};
  // The size must match before the copy, which would otherwise run past the key array or leave
  // part of it zero.
  if (!secret || secret->size() != pairing.key.size()) return std::nullopt;
  std::copy(secret->begin(), secret->end(), pairing.key.begin());
  return pairing;
}

std::string serviceNameFor(const PhoneKey& key) {
  std::string input(kServiceLabel);
  // The key goes in as raw bytes directly after the label, not as hex or Base64 text.
  input.append(key.begin(), key.end());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  static const char digits[] = "0123456789abcdef";
  std::string name = "mo-";
  // Each byte gives two digits, high half first: 0xa7 becomes "a7". Twelve bytes make 24 digits,
  // so the name has 27 characters.
  for (int i = 0; i < 12; ++i) {
    name += digits[digest[i] >> 4];
    name += digits[digest[i] & 15];
  }
  return name;
}

}  // namespace tools::phone::orrin_app
