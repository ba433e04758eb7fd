// valtric-driver-seal: the build's signature of the plug-in bundle.
//
//   valtric-driver-seal key KEYFILE HEADER   writes the public key of the build as a header
//   valtric-driver-seal seal KEYFILE BUNDLE  seals the bundle with the build's key
//
// The key file holds the build's Ed25519 secret key; it is made, readable by its owner alone,
// when it does not exist yet. The seal is Contents/_CodeSignature/CodeResources, the SHA-256
// digest of every file below Contents outside _CodeSignature in the form sha256sum checks
// ("<hex>  <path>", by path), and Contents/_CodeSignature/CodeSignature, the Ed25519 signature
// of CodeResources.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using SecretKey = std::array<unsigned char, crypto_sign_SECRETKEYBYTES>;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "valtric-driver-seal: %s\n", why.c_str());
  std::exit(1);
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot read " + file.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) fail("cannot write " + file.string());
}

// The build's key, made when the file does not exist yet: written whole to a file of its own
// beside it and linked into place, so that a reader never sees it half written and, of two made
// at once, the first linked is the key.
SecretKey secretKey(const fs::path& file) {
  SecretKey key{};
  struct stat existing {};
  if (::stat(file.c_str(), &existing) != 0 && errno == ENOENT) {
    std::string made = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(made.data(), O_CLOEXEC);  // readable by its owner alone
    if (fd < 0) fail("cannot make the key file " + file.string());
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> ignored{};
    crypto_sign_keypair(ignored.data(), key.data());
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = written && ::link(made.c_str(), file.c_str()) == 0;
    const int why = errno;
    ::unlink(made.c_str());
    if (!written) fail("cannot write the key file " + file.string());
    if (linked) return key;
    if (why != EEXIST) fail("cannot make the key file " + file.string());
  }
  const std::string bytes = readFile(file);
  if (bytes.size() != key.size()) fail("the key file " + file.string() + " holds no key");
  std::memcpy(key.data(), bytes.data(), key.size());
  return key;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

int writeHeader(const fs::path& keyFile, const fs::path& header) {
  const SecretKey key = secretKey(keyFile);
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pub{};
  crypto_sign_ed25519_sk_to_pk(pub.data(), key.data());
  std::ostringstream text;
  text << "// The public key of the build's driver signing key, made by valtric-driver-seal.\n"
          "#pragma once\n\ninline constexpr unsigned char kDriverSigningKey[32] = {";
  for (std::size_t i = 0; i < pub.size(); ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "%s0x%02x", i ? ", " : "", pub[i]);
    text << byte;
  }
  text << "};\n";
  fs::create_directories(header.parent_path());
  // An unchanged header is left alone, so that nothing is compiled again.
  std::error_code error;
  if (fs::exists(header, error) && readFile(header) == text.str()) return 0;
  writeFile(header, text.str());
  return 0;
}

int seal(const fs::path& keyFile, const fs::path& bundle) {
  const SecretKey key = secretKey(keyFile);
  const fs::path contents = bundle / "Contents";
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(contents)) {
    const fs::path relative = entry.path().lexically_relative(contents);
    if (*relative.begin() == "_CodeSignature") continue;
    if (entry.is_symlink() || (!entry.is_regular_file() && !entry.is_directory()))
      fail("the bundle may hold only folders and files: " + relative.string());
    if (relative.string().find_first_of("\\\n") != std::string::npos)
      fail("sha256sum would escape the name " + relative.string());
    if (entry.is_regular_file()) files.push_back(relative.string());
  }
  std::sort(files.begin(), files.end());
  std::string manifest;
  for (const auto& file : files) {
    const std::string bytes = readFile(contents / file);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    manifest += hex(digest, sizeof digest) + "  " + file + "\n";
  }
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                       key.data());
  fs::create_directories(contents / "_CodeSignature");
  writeFile(contents / "_CodeSignature" / "CodeResources", manifest);
  writeFile(contents / "_CodeSignature" / "CodeSignature",
            std::string(reinterpret_cast<const char*>(signature), sizeof signature));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: valtric-driver-seal key KEYFILE HEADER | seal KEYFILE BUNDLE\n");
    return 64;
  }
  if (sodium_init() < 0) fail("libsodium did not start");
  const std::string word = argv[1];
  if (word == "key") return writeHeader(argv[2], argv[3]);
  if (word == "seal") return seal(argv[2], argv[3]);
  std::fprintf(stderr, "valtric-driver-seal: no word %s\n", word.c_str());
  return 64;
}
