// The code-signature questions of the microphone installer, and their answers on Linux.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace valtric::voice {

// The code-signature questions the installer asks. A requirement that does not compile gives
// none.
class DriverSignatures {
 public:
  virtual ~DriverSignatures() = default;
  // The team identifier in the running program's signing information; none when the program
  // has no code, no information or no team.
  virtual std::optional<std::string> ownTeam() = 0;
  // Whether the running program satisfies the requirement.
  virtual std::optional<bool> ownSatisfies(const std::string& requirement) = 0;
  // Whether the bundle's static code satisfies the requirement, every architecture included.
  virtual std::optional<bool> bundleSatisfies(const std::filesystem::path& bundle, const std::string& requirement) = 0;
};

using SigningKey = std::array<unsigned char, 32>;

// The signatures of a program built with a signing key: its team is the build's, it carries no
// Developer ID, and a bundle satisfies a requirement for an identifier and that team when the
// bundle's Info.plist names that identifier and its seal holds: CodeResources lists the SHA-256
// digest of every file below Contents outside _CodeSignature, every digest matches, nothing
// else is there, no file is a link, and CodeSignature is the Ed25519 signature of CodeResources
// by the key.
class SealedSignatures final : public DriverSignatures {
 public:
  SealedSignatures(SigningKey key, std::string team);

  std::optional<std::string> ownTeam() override { return team_; }
  std::optional<bool> ownSatisfies(const std::string& requirement) override;
  std::optional<bool> bundleSatisfies(const std::filesystem::path& bundle, const std::string& requirement) override;

  // The public key as a PEM block, one line each.
  std::array<std::string, 3> publicKeyPEM() const;
  const SigningKey& key() const { return key_; }

 private:
  bool sealHolds(const std::filesystem::path& bundle) const;

  SigningKey key_;
  std::string team_;
};

// The signatures of this program: its build's key and team.
SealedSignatures& programSignatures();

}  // namespace valtric::voice
