#include "phone/record/phone_config.hpp"

#include "base/base64.hpp"
#include "base/bytes.hpp"
#include "base/hkdf.hpp"
#include "platform/host_names.hpp"

namespace valtric::phone::record {
namespace {

// The key's derivation: HKDF-SHA-256 of the pairing with this salt and "macID/peerID" as its info.
constexpr std::string_view kLiveSalt = "Quill Tanbar sheet v7";
constexpr std::size_t kLiveKeyBytes = 32;
constexpr const char* kDefaultLiveName = "Mac";

}  // namespace

live::LiveConfig PhoneConfig::liveConfig() const { return liveConfig(platform::localizedHostName()); }

live::LiveConfig PhoneConfig::liveConfig(const std::string& hostName) const {
  const std::string info = macID + "/" + peerID;
  const auto secret = base::hkdfSha256(pairing, base::bytesOf(kLiveSalt), base::bytesOf(info), kLiveKeyBytes);
  return {liveHost(), livePhone(), hostName.empty() ? kDefaultLiveName : hostName, base::base64Encode(secret)};
}

}  // namespace valtric::phone::record
