/*
 * Reads an update feed and picks the item to offer. Appcast::parse() hands the text to Reader,
 * which walks the XML once from front to back, and anything unreadable ends in the same
 * base::Failure. Appcast::newest() works on the parsed list alone: it drops items that cannot be
 * installed here, keeps the highest version and compares it with the running one.
 */
#include "companion/update/appcast.hpp"

#include <QXmlStreamReader>

#include <charconv>

#include "base/failure.hpp"
#include "companion/update/update_texts.hpp"
#include "companion/update/version_order.hpp"

namespace valtric::companion::update {

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Trimmed, so blanks around an attribute's value neither count as content nor spoil a number.
std::string text(QStringView value) { return value.toString().trimmed().toStdString(); }

[[noreturn]] void unreadable() { throw base::Failure(std::string(UpdateTexts::feedUnreadable)); }

// Accepts digits only, from the first character to the last. For 12kB from_chars stops at the k,
// short of the end; for -1 it fails at the sign, as the type is unsigned; a value above 64 bits is
// an error too. All of these give none.
std::optional<std::uint64_t> wholeNumber(const std::string& value) {
  std::uint64_t number = 0;
  const char* end = value.data() + value.size();
  auto [rest, error] = std::from_chars(value.data(), end, number);
  if (value.empty() || error != std::errc() || rest != end) return std::nullopt;
  return number;
}

// A forward-only reader. Each step must leave xml_ at the end of the element it handled, by
// reading its text, its children or skipping it; otherwise the loops around it would take nested
// elements for siblings.
class Reader {
 public:
  explicit Reader(std::string_view xml) : xml_(QByteArray(xml.data(), qsizetype(xml.size()))) {}

  std::vector<AppcastItem> channel() {
    if (!xml_.readNextStartElement() || !plain("rss")) unreadable();
    std::vector<AppcastItem> items;
    bool channel = false;
    // This call returns false at the parent's end tag and also on malformed XML, so leaving the
    // loop does not mean success; the error is checked once, after the whole text has been read.
    while (xml_.readNextStartElement()) {
      if (!plain("channel")) {
        xml_.skipCurrentElement();
        continue;
      }
      channel = true;
      while (xml_.readNextStartElement()) {
        if (plain("item")) {
          items.push_back(item());
        } else {
          xml_.skipCurrentElement();
        }
      }
    }
    // The rest of the document must be well-formed too.
    while (!xml_.atEnd()) xml_.readNext();
    // Reading to the end catches faults after the channel, such as a second root element. A
    // channel without items is accepted and gives an empty list.
    if (xml_.hasError() || !channel) unreadable();
    return items;
  }

 private:
  // Insists on no namespace, so a title from another vocabulary does not overwrite the item's own.
  bool plain(const char* name) const { return xml_.namespaceUri().isEmpty() && xml_.name() == QLatin1String(name); }
  // Compares the namespace address, not the prefix, which a feed may choose freely.
  bool ours(const char* name) const {
    return xml_.namespaceUri() == q(Appcast::updaterNamespace) && xml_.name() == QLatin1String(name);
  }
  // Keeps an absent attribute (none) apart from one that is present but empty.
  std::optional<std::string> ourAttribute(const char* name) const {
    const auto attributes = xml_.attributes();
    if (!attributes.hasAttribute(q(Appcast::updaterNamespace), QLatin1String(name))) return std::nullopt;
    return text(attributes.value(q(Appcast::updaterNamespace), QLatin1String(name)));
  }
  // Child elements are skipped with their text; the default mode would raise an error and fail the
  // feed.
  std::string elementText() {
    return xml_.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toStdString();
  }

  // Fields may come in any order, and a repeated one replaces the earlier. Nothing is required
  // here; newest() passes over incomplete items.
  AppcastItem item() {
    AppcastItem item;
    std::optional<std::string> enclosureVersion, enclosureShort;
    while (xml_.readNextStartElement()) {
      if (plain("title")) {
        item.title = elementText();
      } else if (ours("version")) {
        item.version = elementText();
      } else if (ours("shortVersionString")) {
        item.shortVersion = elementText();
      } else if (ours("minimumSystemVersion")) {
        item.minimumSystemVersion = elementText();
      } else if (ours("releaseNotesLink")) {
        item.releaseNotesLink = elementText();
      } else if (plain("enclosure")) {
        const auto attributes = xml_.attributes();
        AppcastItem::Enclosure enclosure;
        enclosure.url = text(attributes.value(QLatin1String("url")));
        if (attributes.hasAttribute(QLatin1String("length"))) {
          // A missing length is fine, but one that is no number makes the whole feed unreadable,
          // not just this item.
          enclosure.length = wholeNumber(text(attributes.value(QLatin1String("length"))));
          if (!enclosure.length) unreadable();
        }
        enclosure.signature = ourAttribute("edSignature");
        enclosureVersion = ourAttribute("version");
        enclosureShort = ourAttribute("shortVersionString");
        item.enclosure = enclosure;
        xml_.skipCurrentElement();
      } else {
        xml_.skipCurrentElement();
      }
    }
    // Done after the loop because the enclosure may precede the version elements, which win over
    // its attributes. The order matters here too: the version must be settled before the short
    // version falls back to it.
    if (item.version.empty() && enclosureVersion) item.version = *enclosureVersion;
    if (item.shortVersion.empty() && enclosureShort) item.shortVersion = *enclosureShort;
    if (item.shortVersion.empty()) item.shortVersion = item.version;
    return item;
  }

  QXmlStreamReader xml_;
};

}  // namespace

std::vector<AppcastItem> Appcast::parse(std::string_view xml) { return Reader(xml).channel(); }

// On system 26.0, with 1.9, 1.10 and a 1.11 that needs 27.0, the last is skipped and 1.10 beats
// 1.9, to be returned if the current version is lower.
std::optional<AppcastItem> Appcast::newest(const std::vector<AppcastItem>& items, std::string_view current,
                                           std::string_view systemVersion) {
  const AppcastItem* best = nullptr;
  for (const auto& item : items) {
    if (item.version.empty() || !item.enclosure || item.enclosure->url.empty()) continue;
    if (item.minimumSystemVersion && compareVersions(*item.minimumSystemVersion, systemVersion) > 0) continue;
    // Strictly greater, so of two equal versions the earlier in the feed stays.
    if (!best || compareVersions(item.version, best->version) > 0) best = &item;
  }
  // An equal version is no update, and an older one is never offered as a downgrade.
  if (!best || compareVersions(best->version, current) <= 0) return std::nullopt;
  return *best;
}

}  // namespace valtric::companion::update
