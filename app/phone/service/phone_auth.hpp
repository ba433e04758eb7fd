// The Tailscale endpoint's single-use challenges and the check of a signed task.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace valtric::phone::service {

// Challenges handed out and the pairing key that signs tasks. Used on the main thread only.
class PhoneAuth {
 public:
  static constexpr double lifetime = 35;
  static constexpr std::size_t liveLimit = 12;
  static constexpr std::size_t challengeBytes = 24;
  static constexpr std::size_t signatureLength = 64;
  static constexpr std::size_t longestTask = 1000;  // user-perceived characters

  explicit PhoneAuth(std::string key = {}) : key(std::move(key)) {}

  // A new challenge valid until `now` + `lifetime`; none while `liveLimit` are live.
  std::optional<std::string> challenge(double now);

  // The task of a body "challenge\nsignature\ntask" whose signature is the lower-case hex SHA-256
  // of "challenge\ntask\nkey" for a live challenge, which is used up; none otherwise, and then
  // nothing is used up.
  std::optional<std::string> consume(std::string_view body, double now);

  // The expected signature of a task on a challenge.
  std::string sign(std::string_view challenge, std::string_view task) const;

  std::map<std::string, double> challenges;  // challenge → expiry
  std::string key;
};

// The number of user-perceived characters (grapheme clusters) of UTF-8 text.
std::size_t characterCount(std::string_view text);

}  // namespace valtric::phone::service
