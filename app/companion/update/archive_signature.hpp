// The check of a downloaded archive before anything reads it: its length as the feed gives it and
// its Ed25519 signature under the key the build carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace valtric::companion::update {

// Throws base::Failure with the sentence for a key that is not 32 bytes of standard Base64, no
// signature, a signature that is not 64 bytes or does not verify, or a file of another length.
void verifyArchive(const std::filesystem::path& file, std::uint64_t length, std::optional<std::string_view> signature,
                   std::string_view publicKey);

// The build's key is 32 bytes of standard Base64.
bool validPublicKey(std::string_view publicKey);

}  // namespace valtric::companion::update
