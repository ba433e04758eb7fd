/*
 * Lets an archive pass only when its length and its detached Ed25519 signature both match, using
 * libsodium over a read-only mapping of the file. verifyArchive checks the key, the signature's
 * form, the file and its length, and only then the signature over all bytes. A failed check throws
 * base::Failure with a sentence from UpdateTexts, so returning at all means that the archive
 * passed.
 */
#include "companion/update/archive_signature.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/base64.hpp"
#include "base/failure.hpp"
#include "companion/update/update_texts.hpp"

namespace valtric::companion::update {

namespace {

[[noreturn]] void refuse(std::string_view sentence) { throw base::Failure(std::string(sentence)); }

// The file's bytes, mapped read-only for the check.
class Mapped {
 public:
  explicit Mapped(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) unreadable();
    size_ = std::uint64_t(info.st_size);
    // mmap refuses a length of 0, so an empty file stays unmapped with data_ null, and the
    // destructor skips munmap.
    if (size_ == 0) return;
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (data == MAP_FAILED) unreadable();
    data_ = static_cast<const unsigned char*>(data);
  }
  ~Mapped() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  const unsigned char* data() const { return data_; }
  std::uint64_t size() const { return size_; }

 private:
  // The destructor does not run for a constructor that throws.
  [[noreturn]] void unreadable() {
    if (fd_ >= 0) ::close(fd_);
    refuse(UpdateTexts::badArchive);
  }

  int fd_;
  const unsigned char* data_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace

bool validPublicKey(std::string_view publicKey) {
  const auto key = base::base64Decode(publicKey);
  return key && key->size() == crypto_sign_PUBLICKEYBYTES;
}

void verifyArchive(const std::filesystem::path& file, std::uint64_t length, std::optional<std::string_view> signature,
                   std::string_view publicKey) {
  const auto key = base::base64Decode(publicKey);
  // sodium_init gives 1 when it has run before; only a negative result is a failure.
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES || sodium_init() < 0) refuse(UpdateTexts::badKey);
  if (!signature || signature->empty()) refuse(UpdateTexts::unsigned_);
  const auto bytes = base::base64Decode(*signature);
  // The verify call is given no length for key or signature, so both sizes must be settled before
  // it: 32 and 64 bytes.
  if (!bytes || bytes->size() != crypto_sign_BYTES) refuse(UpdateTexts::badSignature);
  const Mapped archive(file);
  if (archive.size() != length) refuse(UpdateTexts::wrongLength);
  // An empty file has no mapping; this byte gives the call a pointer that is not null, with a
  // length of 0.
  static const unsigned char nothing = 0;
  if (crypto_sign_verify_detached(bytes->data(), archive.size() ? archive.data() : &nothing, archive.size(),
                                  key->data()) != 0)
    refuse(UpdateTexts::badSignature);
}

}  // namespace valtric::companion::update
