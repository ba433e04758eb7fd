/*
 * Hands out random challenges and accepts a task only when it is signed over one of them.
 * challenge() stores each text with its expiry in `challenges`; consume() splits the body, looks
 * the challenge up there, recomputes the signature through sign() and erases the entry once all
 * checks have passed. The caller passes the time in, so both calls must read the same clock.
 */
#include "phone/service/phone_auth.hpp"

#include <array>
#include <memory>
#include <stdexcept>

#include <openssl/rand.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "base/bytes.hpp"
#include "base/sha256_digest.hpp"
#include "base/unicode_text.hpp"
#include "base/utf8.hpp"

namespace valtric::phone::service {

namespace {

// Folds all differences together instead of stopping at the first one, so the loop's length does
// not depend on where the bytes differ. `b` must be at least as long as `a`; consume() checks the
// signature's length before it calls this.
bool sameBytes(std::string_view a, std::string_view b) {
  unsigned char folded = 0;
  for (std::size_t i = 0; i < a.size(); ++i) folded |= static_cast<unsigned char>(a[i] ^ b[i]);
  return folded == 0;
}

bool acceptableTask(std::string_view task) {
  // The UTF-8 check comes first, so the counting and trimming after it see only valid text.
  return base::isValidUTF8(task) && task.find('\0') == std::string_view::npos &&
         characterCount(task) <= PhoneAuth::longestTask && !base::trimWhiteSpaceAndNewlines(task).empty();
}

}  // namespace

std::size_t characterCount(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    utext_close(ut);
    throw std::runtime_error("cannot count characters");
  }
  it->setText(ut, status);
  std::size_t count = 0;
  // Each step lands on the end of one cluster, so empty text gives 0.
  for (auto at = it->next(); at != icu::BreakIterator::DONE; at = it->next()) ++count;
  utext_close(ut);
  return count;
}

std::optional<std::string> PhoneAuth::challenge(double now) {
  // Expired entries go first, as they would otherwise take up places under `liveLimit`. An entry
  // made at 0 is gone at exactly 35.
  std::erase_if(challenges, [now](const auto& entry) { return entry.second <= now; });
  if (challenges.size() >= liveLimit) return std::nullopt;
  std::array<unsigned char, challengeBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  auto text = base::hex(bytes);
  challenges[text] = now + lifetime;
  return text;
}

std::string PhoneAuth::sign(std::string_view challenge, std::string_view task) const {
  std::string input(challenge);
  input += '\n';
  input += task;
  input += '\n';
  input += key;
  return base::SHA256Digest::hash(input).hex();
}

std::optional<std::string> PhoneAuth::consume(std::string_view body, double now) {
  auto first = body.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  // Only the first two line feeds separate parts, so the task may hold line feeds of its own.
  auto second = body.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto challenge = body.substr(0, first);
  auto signature = body.substr(first + 1, second - first - 1);
  auto task = body.substr(second + 1);
  if (challenge.size() != challengeBytes * 2 || !base::isValidUTF8(challenge)) return std::nullopt;
  auto stored = challenges.find(std::string(challenge));
  if (stored == challenges.end() || stored->second <= now) return std::nullopt;
  if (signature.size() != signatureLength || !acceptableTask(task)) return std::nullopt;
  if (!sameBytes(signature, sign(challenge, task))) return std::nullopt;
  challenges.erase(stored);
  return std::string(task);
}

}  // namespace valtric::phone::service
