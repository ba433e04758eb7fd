// The update feed: an appcast, RSS 2.0 items with the updater namespace's version, system and
// release-notes fields and an enclosure signed with Ed25519.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valtric::companion::update {

struct AppcastItem {
  struct Enclosure {
    std::string url;
    std::optional<std::uint64_t> length;
    std::optional<std::string> signature;  // Base64 of the archive's Ed25519 signature
  };

  std::string title;
  std::string version;                              // the build's version, compared
  std::string shortVersion;                         // the version shown; the version when absent
  std::optional<std::string> minimumSystemVersion;  // none: any system
  std::optional<std::string> releaseNotesLink;
  std::optional<Enclosure> enclosure;
};

struct Appcast {
  // The namespace of the updater's own elements and attributes.
  static constexpr std::string_view updaterNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

  // The items of the channel, in feed order. Throws base::Failure (the feed could not be read)
  // when the text is not well-formed XML or not an RSS channel.
  static std::vector<AppcastItem> parse(std::string_view xml);

  // The newest item this system can run, when it is newer than `current`; items without a version
  // or an enclosure are passed over.
  static std::optional<AppcastItem> newest(const std::vector<AppcastItem>& items, std::string_view current,
                                           std::string_view systemVersion);
};

}  // namespace valtric::companion::update
