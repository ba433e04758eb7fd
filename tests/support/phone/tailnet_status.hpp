// A tailnet as the Tailscale command line reports it, and a stand-in for that command line: a
// script that prints the status for "status --json", named by VALTRIC_TAILSCALE while it lives.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace valtric::phone::testing {

// One node of the tailnet: an iPhone of account 7 unless told otherwise.
inline nlohmann::json tailnetNode(const std::string& id, const std::string& ip, const std::string& name,
                                  const std::string& os = "iOS", std::uint64_t user = 7) {
  return {{"ID", id}, {"TailscaleIPs", {ip}}, {"OS", os}, {"UserID", user}, {"HostName", name}};
}

// A running tailnet whose own node is the Mac "MAC" at 100.64.0.1, with these peers.
inline nlohmann::json tailnetStatus(const std::vector<nlohmann::json>& peers) {
  nlohmann::json status = {{"BackendState", "Running"},
                           {"Self", tailnetNode("MAC", "100.64.0.1", "mac", "linux")},
                           {"Peer", nlohmann::json::object()}};
  for (std::size_t i = 0; i < peers.size(); ++i) status["Peer"]["nodekey:" + std::to_string(i)] = peers[i];
  return status;
}

class FakeTailscale {
 public:
  explicit FakeTailscale(const nlohmann::json& status) {
    char pattern[] = "/tmp/valtric-tailnet-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    std::ofstream(folder_ / "status.json") << status.dump();
    program_ = folder_ / "tailscale";
    std::ofstream(program_) << "#!/bin/sh\n[ \"$1 $2\" = 'status --json' ] || exit 9\nexec cat '"
                            << (folder_ / "status.json").string() << "'\n";
    ::chmod(program_.c_str(), 0755);
    if (const char* before = std::getenv(kVariable)) saved_ = before;
    ::setenv(kVariable, program_.c_str(), 1);
  }
  ~FakeTailscale() {
    saved_ ? ::setenv(kVariable, saved_->c_str(), 1) : ::unsetenv(kVariable);
    std::filesystem::remove_all(folder_);
  }
  FakeTailscale(const FakeTailscale&) = delete;
  FakeTailscale& operator=(const FakeTailscale&) = delete;

  const std::filesystem::path& program() const { return program_; }

 private:
  static constexpr const char* kVariable = "VALTRIC_TAILSCALE";
  std::filesystem::path folder_;
  std::filesystem::path program_;
  std::optional<std::string> saved_;
};

}  // namespace valtric::phone::testing
