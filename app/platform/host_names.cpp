#include "platform/host_names.hpp"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace valtric::platform {
namespace {

std::string fileText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of a shell-style assignment: quotes removed, backslash escapes
// taken inside double quotes and outside quotes.
std::string unquoted(std::string_view value) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        out += c;
    } else if (c == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if (c == '"' && quote == '"') {
      quote = 0;
    } else if ((c == '"' || c == '\'') && quote == 0) {
      quote = c;
    } else {
      out += c;
    }
  }
  return out;
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string prettyHostName(std::string_view machineInfo) {
  constexpr std::string_view key = "PRETTY_HOSTNAME=";
  std::string found;
  while (!machineInfo.empty()) {
    const auto end = machineInfo.find('\n');
    std::string_view line = machineInfo.substr(0, end);
    machineInfo = end == std::string_view::npos ? std::string_view{} : machineInfo.substr(end + 1);
    if (line.substr(0, key.size()) == key) found = trimmed(unquoted(line.substr(key.size())));
  }
  return found;
}

std::string localizedHostName() {
  if (auto pretty = prettyHostName(fileText("/etc/machine-info")); !pretty.empty()) return pretty;
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string hardwareModel() {
  for (const char* path : {"/sys/class/dmi/id/product_name", "/sys/firmware/devicetree/base/model"}) {
    std::string model = fileText(path);
    if (auto nul = model.find('\0'); nul != std::string::npos) model.resize(nul);
    if (model = trimmed(model); !model.empty()) return model;
  }
  return {};
}

}  // namespace valtric::platform
