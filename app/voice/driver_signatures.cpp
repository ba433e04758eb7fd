/*
 * Answers the installer's signature questions from a manifest and a detached Ed25519 signature
 * kept in the bundle. A requirement text is parsed into an identifier, a team and a Developer ID
 * flag; the team is compared before any file is read, then the seal is checked, and the bundle's
 * own identifier is compared last. The seal check verifies the manifest's signature before it
 * parses the manifest, then walks the bundle and matches the files with their listed digests. The
 * same public key is given out as PEM, so that another tool can repeat the check.
 */
#include "voice/driver_signatures.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

#include "base/base64.hpp"
#include "base/sha256_digest.hpp"
#include "driver_signing_key.hpp"
#include "platform/audio_server/plug_in_bundle.hpp"

namespace valtric::voice {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHead = "anchor apple generic and identifier \"";
constexpr std::string_view kMiddle = "\" and certificate leaf[subject.OU] = \"";
constexpr std::string_view kDeveloperIDMark = "certificate 1[field.1.2.840.113635.100.6.2.6] exists";
// 1 MiB, the default limit of regularFile. It bounds how much of a manifest is read into memory
// before its signature has been checked.
constexpr std::size_t kMaxSealed = 1 << 20;
// An Ed25519 public key's DER form is this prefix and the 32 key bytes.
constexpr std::uint8_t kKeyPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

struct Requirement {
  std::string identifier;
  std::string team;
  bool developerID = false;
};

// The installer's requirement form; none for any other text.
std::optional<Requirement> parse(std::string_view text) {
  if (!text.starts_with(kHead)) return std::nullopt;
  text.remove_prefix(kHead.size());
  const auto middle = text.find(kMiddle);
  if (middle == std::string_view::npos) return std::nullopt;
  Requirement r{std::string(text.substr(0, middle)), {}};
  text.remove_prefix(middle + kMiddle.size());
  const auto end = text.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  r.team = std::string(text.substr(0, end));
  text.remove_prefix(end + 1);
  // Text after the team's closing quote is accepted only when it contains the Developer ID mark.
  // Any other addition gives none, so an unknown condition is not passed over.
  if (!text.empty()) {
    if (text.find(kDeveloperIDMark) == std::string_view::npos) return std::nullopt;
    r.developerID = true;
  }
  return r;
}

// A regular file's contents, no link followed; none when it is none or larger than `limit`.
std::optional<std::string> regularFile(const fs::path& file, std::size_t limit = kMaxSealed) {
  struct stat s {};
  if (::lstat(file.c_str(), &s) != 0 || !S_ISREG(s.st_mode) || std::size_t(s.st_size) > limit) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) return std::nullopt;
  return bytes;
}

// CodeResources: "<64 hex>  <path>" lines, each path once.
std::optional<std::map<std::string, std::string>> digests(const std::string& manifest) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < manifest.size()) {
    const auto end = manifest.find('\n', at);
    // The last line needs its newline too, so a manifest cut off in the middle of a line gives
    // none.
    if (end == std::string::npos) return std::nullopt;
    const std::string_view line(manifest.data() + at, end - at);
    at = end + 1;
    // 67 is 64 digest characters, two spaces and a path of at least one character; the path
    // therefore starts at index 66.
    if (line.size() < 67 || line.substr(64, 2) != "  ") return std::nullopt;
    const std::string digest(line.substr(0, 64));
    if (digest.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    // A repeated path is refused because sealHolds compares the number of files seen with the size
    // of this map.
    if (!out.emplace(std::string(line.substr(66)), digest).second) return std::nullopt;
  }
  return out;
}

}  // namespace

SealedSignatures::SealedSignatures(SigningKey key, std::string team) : key_(key), team_(std::move(team)) {}

// Linux has no Developer ID: a program built here never satisfies its requirement.
std::optional<bool> SealedSignatures::ownSatisfies(const std::string& requirement) {
  if (requirement.find(kDeveloperIDMark) != std::string::npos) return false;
  return std::nullopt;
}

std::optional<bool> SealedSignatures::bundleSatisfies(const fs::path& bundle, const std::string& requirement) {
  const auto wanted = parse(requirement);
  if (!wanted) return std::nullopt;
  // The requirement was understood but is not met, hence false and not none.
  if (wanted->developerID || wanted->team != team_) return false;
  // The identifier is read from the bundle only once the seal holds, so it comes from a file whose
  // digest matched.
  return sealHolds(bundle) && platform::audio_server::bundleIdentifier(bundle) == wanted->identifier;
}

bool SealedSignatures::sealHolds(const fs::path& bundle) const {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return false;
  const fs::path contents = bundle / "Contents";
  const fs::path sealFolder = contents / "_CodeSignature";
  const auto manifest = regularFile(sealFolder / "CodeResources");
  const auto signature = regularFile(sealFolder / "CodeSignature", crypto_sign_BYTES);
  if (!manifest || !signature || signature->size() != crypto_sign_BYTES) return false;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(manifest->data()), manifest->size(),
                                  key_.data()) != 0)
    return false;
  const auto listed = digests(*manifest);
  if (!listed) return false;

  // Every file of the bundle is the one listed, and nothing else is there.
  const std::set<fs::path> seal{sealFolder, sealFolder / "CodeResources", sealFolder / "CodeSignature"};
  std::size_t seen = 0;
  std::error_code error;
  struct stat top {};
  if (::lstat(contents.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return false;
  for (auto it = fs::recursive_directory_iterator(bundle, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path& path = it->path();
    struct stat s {};
    if (::lstat(path.c_str(), &s) != 0) return false;
    const std::string relative = path.lexically_relative(contents).string();
    if (relative.starts_with("..")) return false;  // something beside Contents
    // Folders need no entry, and the two seal files cannot be listed in the manifest they belong
    // to. Another file inside _CodeSignature is not exempt and must be listed. A link is neither a
    // folder nor a regular file to lstat, so it is refused below.
    if (S_ISDIR(s.st_mode) || seal.count(path)) continue;
    const auto entry = listed->find(relative);
    if (!S_ISREG(s.st_mode) || entry == listed->end()) return false;
    // The largest size_t lifts the 1 MiB limit, which is meant for the seal files and not for an
    // executable.
    const auto bytes = regularFile(path, std::size_t(-1));
    if (!bytes || base::SHA256Digest::hash(*bytes).hex() != entry->second) return false;
    ++seen;
  }
  // Listed paths are unique and each one found adds one, so equal counts mean that no listed file
  // is missing. The error is tested as well because a failed step also ends the loop.
  return !error && seen == listed->size();
}

std::array<std::string, 3> SealedSignatures::publicKeyPEM() const {
  // 12 prefix bytes and 32 key bytes make 44, which is 60 base64 characters, so the PEM body fits
  // on one line.
  std::vector<std::uint8_t> der(std::begin(kKeyPrefix), std::end(kKeyPrefix));
  der.insert(der.end(), key_.begin(), key_.end());
  return {"-----BEGIN PUBLIC KEY-----", base::base64Encode(der), "-----END PUBLIC KEY-----"};
}

SealedSignatures& programSignatures() {
  static SealedSignatures program(std::to_array(kDriverSigningKey), VALTRIC_SIGNING_TEAM);
  return program;
}

}  // namespace valtric::voice
