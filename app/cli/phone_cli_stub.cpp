#include "cli/phone_cli_stub.hpp"

#include <cstdio>
#include <filesystem>

#include <openssl/evp.h>
#include <sys/stat.h>

#include "cli/console.hpp"
#include "cli/failure.hpp"
#include "platform/paths.hpp"

namespace valtric::phone {

const std::string_view PhoneCLI::help = "valtric-mac-cli iphone  \u00b7  Pair and control an iPhone over Tailscale";

void PhoneCLI::main(const std::vector<std::string>& words) {
  umask(077);
  std::filesystem::create_directories(platform::applicationSupport() / "Valtric Phone");
  if (words.empty() || words[0] == "--help" || words[0] == "-h") {
    cli::printLine(help);
    return;
  }
  throw cli::Failure("The iPhone commands are not part of this build.");
}

SHA256Digest SHA256Digest::hash(std::string_view data) {
  SHA256Digest digest;
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.bytes.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

std::array<std::string, 32> SHA256Digest::map() const {
  std::array<std::string, 32> hex;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", bytes[i]);
    hex[i] = text;
  }
  return hex;
}

}  // namespace valtric::phone
