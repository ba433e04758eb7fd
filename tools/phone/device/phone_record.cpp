/*
 * Keeps a phone's identity and its paired host as two JSON files in one folder, and loads them
 * again when the folder is opened. Opening reads the identity or creates and stores a new one,
 * then reads the host if there is a usable record. Byte fields are stored as hex and checked for
 * exact length on the way back in. Both files go through the same write-then-rename helper, and
 * the in-memory host changes only after its file has been replaced.
 */
#include "tools/phone/device/phone_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/base64.hpp"
#include "crypto/crypto.hpp"
#include "remote_pairing/pairable_host_info.hpp"
#include "crypto/random.hpp"

namespace tools::phone::device {

namespace {
constexpr const char* kPhoneFile = "phone.json";
constexpr const char* kHostFile = "host.json";

// Adds the system's reason from errno as it stands at the call, and leaves it out when errno is
// zero.
std::runtime_error fileError(const std::filesystem::path& path, const std::string& what) {
  return std::runtime_error(what + " " + path.string() + (errno ? std::string(": ") + std::strerror(errno) : ""));
}

// A file that cannot be opened gives nullopt, while one that opens but does not hold a JSON object
// throws.
std::optional<nlohmann::json> readJson(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, a syntax error yields a discarded value, which is not an object,
  // so the one check below covers bad syntax and a wrong top-level type.
  nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (!parsed.is_object()) throw std::runtime_error("cannot read " + path.string() + ": not a record of the phone");
  return parsed;
}

// Written beside the file, then renamed over it.
void writeJson(const std::filesystem::path& path, const nlohmann::json& value) {
  const std::filesystem::path partial = path.string() + ".part";
  // O_TRUNC clears a partial file left by an earlier stop, and O_NOFOLLOW makes the open fail if
  // the name is a symbolic link.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw fileError(partial, "cannot write");
  const std::string text = value.dump(2) + "\n";
  // A short write counts as a failure. The fsync comes before the rename so that the final name is
  // not given to data still waiting to be flushed.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // The rename is skipped when writing failed, which leaves the previous file in place.
  if (!written || std::rename(partial.c_str(), path.c_str()) != 0) throw fileError(path, "cannot write");
}

// Sixteen random bytes give 32 hex digits, cut into groups of 8, 4, 4, 4 and 12.
std::string randomIdentifier() {
  const pelorus::Bytes r = pelorus::crypto::random_bytes(pelorus::crypto::system_random(), 16);
  const std::string hex = pelorus::to_hex(r);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// `length` counts decoded bytes, so 32 needs 64 hex digits. A missing key, a non-string, bad hex
// and a wrong length all give nullopt.
std::optional<pelorus::Bytes> hexField(const nlohmann::json& record, const char* key, std::size_t length) {
  if (!record.contains(key) || !record[key].is_string()) return std::nullopt;
  bool ok = false;
  pelorus::Bytes bytes = pelorus::from_hex(record[key].get<std::string>(), &ok);
  if (!ok || bytes.size() != length) return std::nullopt;
  return bytes;
}
}  // namespace

PhoneRecord PhoneRecord::open(const std::filesystem::path& folder, const std::string& name) {
  PhoneRecord record;
  record.folder_ = folder;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder))
    throw std::runtime_error("cannot make the folder " + folder.string());
  ::chmod(folder.c_str(), 0700);

  const std::filesystem::path phoneFile = folder / kPhoneFile;
  if (auto stored = readJson(phoneFile)) {
    const auto seed = hexField(*stored, "seed", 32);
    const auto irk = hexField(*stored, "altIRK", 16);
    // On a non-const object, operator[] adds a null for a missing key, so is_string() rejects
    // absent and mistyped fields alike.
    if (!seed || !irk || !(*stored)["identifier"].is_string() || !(*stored)["udid"].is_string())
      throw std::runtime_error("cannot read " + phoneFile.string() + ": a field is missing or malformed");
    std::copy(seed->begin(), seed->end(), record.identity_.keys.seed.begin());
    // The public key is not in the file; it is derived from the seed at each load.
    record.identity_.keys.public_key = pelorus::crypto::ed25519_public_key(*seed);
    record.identity_.identifier = (*stored)["identifier"];
    record.identity_.udid = (*stored)["udid"];
    record.identity_.alt_irk = *irk;
  } else {
    record.identity_.identifier = randomIdentifier();
    record.identity_.udid =
        "00008140-" + pelorus::to_hex(pelorus::crypto::random_bytes(pelorus::crypto::system_random(), 8));
    record.identity_.alt_irk = pelorus::crypto::random_bytes(pelorus::crypto::system_random(), 16);
    writeJson(phoneFile, {{"altIRK", pelorus::to_hex(record.identity_.alt_irk)},
                          {"identifier", record.identity_.identifier},
                          {"seed", pelorus::to_hex(record.identity_.keys.seed)},
                          {"udid", record.identity_.udid}});
  }
  // The name is not stored either: it is whatever the caller passes at this opening.
  record.identity_.name = name;

  if (auto stored = readJson(folder / kHostFile)) {
    // Missing or malformed fields leave the host empty, but a file that is not a JSON object has
    // already thrown in readJson.
    const auto key = hexField(*stored, "publicKey", 32);
    // A record of the Mac that cannot be read counts as not paired.
    if (key && (*stored)["identifier"].is_string()) record.host_ = HostRecord{(*stored)["identifier"], *key};
  }
  return record;
}

std::vector<std::pair<std::string, std::string>> PhoneRecord::announcement() const {
  const auto tag =
      pelorus::remote_pairing::compute_auth_tag(identity_.alt_irk, pelorus::as_bytes(identity_.identifier));
  return {{"identifier", identity_.identifier}, {"authTag", pelorus::base64_encode(tag)}};
}

void PhoneRecord::saveHost(HostRecord host) {
  // Written first, so if this throws, host() still gives the earlier Mac.
  writeJson(folder_ / kHostFile, {{"identifier", host.identifier}, {"publicKey", pelorus::to_hex(host.publicKey)}});
  host_ = std::move(host);
}

}  // namespace tools::phone::device
