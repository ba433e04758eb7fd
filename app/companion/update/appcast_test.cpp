/*
 * Tests the feed parser and the choice of an update separately. The parser gets a literal feed
 * with complete and sparse items, then a list of texts it must refuse. The choice runs on a
 * generated feed whose versions and system requirements are set so that text order, feed order or
 * a missing system check would each give a different answer.
 */
#include "companion/update/appcast.hpp"

#include <gtest/gtest.h>

#include "base/failure.hpp"
#include "companion/update/update_texts.hpp"
#include "tests/support/cli/expect_failure.hpp"
#include "tests/support/update/update_fixture.hpp"

namespace valtric::companion::update {
namespace {

using testing::FeedItem;

// Each item takes another path: the first has its versions in elements, the second only in
// enclosure attributes, the third has no enclosure. The dc:title follows the real title, so a
// parser that ignored namespaces would end up with the title "ignored".
TEST(Appcast, ReadsEveryFieldOfAnItem) {
  const auto items = Appcast::parse(R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle" xmlns:dc="http://purl.org/dc/elements/1.1/">
 <channel>
  <title>Varora Orrin</title>
  <item>
   <title>Version 1.2</title>
   <sparkle:version>1207</sparkle:version>
   <sparkle:shortVersionString>1.2</sparkle:shortVersionString>
   <sparkle:minimumSystemVersion>26.0</sparkle:minimumSystemVersion>
   <sparkle:releaseNotesLink>https://orrin.valtric.app/notes/1.2.html</sparkle:releaseNotesLink>
   <dc:title>ignored</dc:title>
   <enclosure url="https://orrin.valtric.app/Varora-Orrin-1.2.zip" length="1623481" type="application/octet-stream"
              sparkle:edSignature="7cLALFUHSwvEJWSkV8aMreoBe4fhRa4FncC5NoThKxwThL6FDR7hTiPJh1fo2uagnPogisnQsgFgq6mGkt2RBw=="/>
  </item>
  <item>
   <title>Version 1.1</title>
   <enclosure url="https://orrin.valtric.app/Varora-Orrin-1.1.zip" length="10" sparkle:version="1100"
              sparkle:shortVersionString="1.1"/>
  </item>
  <item><title>No download</title><sparkle:version>900</sparkle:version></item>
 </channel>
</rss>)");
  ASSERT_EQ(items.size(), 3u);
  const auto& first = items[0];
  EXPECT_EQ(first.title, "Version 1.2");
  EXPECT_EQ(first.version, "1207");
  EXPECT_EQ(first.shortVersion, "1.2");
  EXPECT_EQ(first.minimumSystemVersion, "26.0");
  EXPECT_EQ(first.releaseNotesLink, "https://orrin.valtric.app/notes/1.2.html");
  ASSERT_TRUE(first.enclosure);
  EXPECT_EQ(first.enclosure->url, "https://orrin.valtric.app/Varora-Orrin-1.2.zip");
  EXPECT_EQ(first.enclosure->length, 1623481u);
  // An Ed25519 signature has 64 bytes; Base64 writes them as 22 groups of 4 characters, which
  // makes 88.
  EXPECT_EQ(first.enclosure->signature->size(), 88u);
  EXPECT_EQ(items[1].version, "1100") << "the enclosure's attributes stand in for the elements";
  EXPECT_EQ(items[1].shortVersion, "1.1");
  EXPECT_FALSE(items[1].enclosure->signature);
  // The parser keeps an item without a download; leaving it out is up to newest().
  EXPECT_FALSE(items[2].enclosure);
}

// The texts fail at different stages: no usable root element, XML cut off midway, a wrong root, an
// rss element without a channel, a second root after a complete channel, and lengths that are no
// whole number. The caller sees one message for all of them.
TEST(Appcast, TextsThatAreNoFeedCannotBeRead) {
  for (const char* text :
       {"", "not xml", "<rss><channel><item>", "<feed><entry/></feed>", "<rss/>", "<rss><channel/></rss><rss/>",
        "<rss><channel><item><enclosure url='https://a/b' length='12kB'/></item></channel></rss>",
        "<rss><channel><item><enclosure url='https://a/b' length='-1'/></item></channel></rss>"}) {
    // The text is appended so that a failed check names its input.
    EXPECT_EQ(::valtric::testing::failureOf([&] { Appcast::parse(text); }).message(), UpdateTexts::feedUnreadable)
        << text;
  }
}

// 1.10 must beat 1.9, which a plain text comparison would get wrong. The newest fitting item is
// neither first nor last in the feed, so taking either end would fail.
TEST(Appcast, TheNewestItemThisSystemRunsWhenItIsNewer) {
  auto items = Appcast::parse(testing::appcast({
      FeedItem{"1.9", "https://a/1.9.zip", 1, "s"},
      FeedItem{"1.10", "https://a/1.10.zip", 1, "s"},
      FeedItem{"1.11", "https://a/1.11.zip", 1, "s", "27.0"},  // needs a newer system
      FeedItem{"1.8", "https://a/1.8.zip", 1, "s", "26.0"},
  }));
  // 1.11 is out because it needs 27.0, which leaves 1.10 as the highest.
  EXPECT_EQ(Appcast::newest(items, "1.1.0", "26.0")->version, "1.10");
  // With system 27.1 the requirement of 27.0 is met, and the same list now gives 1.11.
  EXPECT_EQ(Appcast::newest(items, "1.1.0", "27.1")->version, "1.11");
  // 1.10 is still the best item for this system, but it equals the running version.
  EXPECT_FALSE(Appcast::newest(items, "1.10", "26.0")) << "nothing newer than the running version";
  EXPECT_FALSE(Appcast::newest(items, "2.0", "26.0")) << "an older feed offers no downgrade";
  // With no items there is no best one, and the result is none whatever the versions.
  EXPECT_FALSE(Appcast::newest({}, "1.0", "26.0"));
}

}  // namespace
}  // namespace valtric::companion::update
