// The simulated phone's side of its pairing, kept in a folder the user names: the phone's own
// identity (made on first use) and the Mac it paired with. Files are written 0600 into a 0700
// folder and replaced by rename, so a stop half-way never leaves half a record.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "tools/phone/remote_pairing/phone_pairing.hpp"

namespace tools::phone::device {

// The Mac as pair-setup described it.
struct HostRecord {
  std::string identifier;
  pelorus::Bytes publicKey;  // Ed25519, 32 bytes
};

class PhoneRecord {
 public:
  // Opens the record in `folder`, making the folder and the phone's identity when they are
  // missing. Throws std::runtime_error naming the file when one cannot be read or written.
  static PhoneRecord open(const std::filesystem::path& folder, const std::string& name);

  const remote_pairing::PhoneIdentity& identity() const { return identity_; }
  const std::optional<HostRecord>& host() const { return host_; }
  // The TXT entries of the phone's "_remotepairing._tcp" announcement: its identifier, and the
  // tag the paired Mac recognises it by (made with the identity-resolving key it was given).
  std::vector<std::pair<std::string, std::string>> announcement() const;
  // Replaces the Mac the phone is paired with.
  void saveHost(HostRecord host);

 private:
  std::filesystem::path folder_;
  remote_pairing::PhoneIdentity identity_;
  std::optional<HostRecord> host_;
};

}  // namespace tools::phone::device
