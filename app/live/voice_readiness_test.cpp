/*
 * Checks that bytes, codes and the `allVoiceReadiness` list agree, and that advice texts depend on
 * the route only where they should.
 */
#include "live/voice_readiness.hpp"

#include <gtest/gtest.h>

namespace valtric::live {
namespace {

TEST(VoiceReadiness, RawBytesMapToCodesInValueOrder) {
  for (std::size_t i = 0; i < allVoiceReadiness.size(); ++i) {
    auto code = voiceReadinessFrom(static_cast<std::uint8_t>(i));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, allVoiceReadiness[i]);
    // Together with the line above, this ties each list position to its code's number, so a
    // reordered list fails.
    EXPECT_EQ(static_cast<std::size_t>(*code), i);
  }
  // 11 is the first byte past the last code, 255 the largest a byte can hold.
  EXPECT_FALSE(voiceReadinessFrom(11));
  EXPECT_FALSE(voiceReadinessFrom(255));
}

TEST(VoiceReadiness, CorrectionsFollowTheRoute) {
  EXPECT_FALSE(correction(VoiceReadiness::unknown));
  EXPECT_FALSE(correction(VoiceReadiness::ready, true));
  EXPECT_EQ(correction(VoiceReadiness::reconnect),
            "Unlock both devices and check that they\u2019re on the same Wi-Fi.");
  EXPECT_EQ(correction(VoiceReadiness::reconnect, true), controlUnavailable(true));
  EXPECT_NE(controlUnavailable(true), controlUnavailable(false));
  EXPECT_EQ(correction(VoiceReadiness::busy, true), correction(VoiceReadiness::busy, false));
  for (auto code : allVoiceReadiness) {
    // These two codes have no advice, so the check for a text would fail on them.
    if (code == VoiceReadiness::unknown || code == VoiceReadiness::ready) continue;
    auto text = correction(code);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->back(), '.');
  }
}

}  // namespace
}  // namespace valtric::live
