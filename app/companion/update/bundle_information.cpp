#include "companion/update/bundle_information.hpp"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace valtric::companion::update {

namespace {

constexpr off_t largestFile = 1 << 20;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};

std::optional<std::string> textOf(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (!value) return std::nullopt;
  std::string text(value);
  std::free(value);
  return text;
}

}  // namespace

std::optional<BundleInformation> BundleInformation::read(const std::filesystem::path& folder) {
  const int fd = ::open((folder / fileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string content;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= largestFile) {
    content.resize(std::size_t(info.st_size));
    std::size_t got = 0;
    while (got < content.size()) {
      const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
      if (n <= 0) break;
      got += std::size_t(n);
    }
    content.resize(got);
  }
  ::close(fd);
  if (content.empty()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(content.data(), uint32_t(content.size()), &root);
  std::unique_ptr<void, PlistFree> owned(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  auto version = textOf(root, "CFBundleVersion");
  if (!version || version->empty()) return std::nullopt;
  BundleInformation bundle;
  bundle.version = *version;
  bundle.shortVersion = textOf(root, "CFBundleShortVersionString").value_or(*version);
  return bundle;
}

}  // namespace valtric::companion::update
