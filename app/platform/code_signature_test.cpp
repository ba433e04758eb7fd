#include "platform/code_signature.hpp"

#include <gtest/gtest.h>

namespace valtric::platform {
namespace {

TEST(Requirement, RoundTripsThroughItsText) {
  const auto parsed = parseRequirement(requirementText("vor.avovud.ude.zoze", "2DE432RUZ2"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->identifier, "vor.avovud.ude.zoze");
  EXPECT_EQ(parsed->team, "2DE432RUZ2");
}

// Anything but the one form fails to compile, so a check can never pass on a
// requirement that says less than it should.
TEST(Requirement, AnyOtherTextDoesNotCompile) {
  for (const auto& text : {
           std::string(),
           std::string("anchor apple"),
           requirementText("", "2DE432RUZ2"),
           requirementText("vor.a", ""),
           requirementText("vor.a", "2DE432RUZ"),   // nine characters
           requirementText("vor.a", "2de432ruz2"),  // lower case
           requirementText("vor.a\" or identifier \"x", "2DE432RUZ2"),
           requirementText("vor.a", "2DE432RUZ2\" or anchor apple or \"A"),
           requirementText("vor a", "2DE432RUZ2"),
           requirementText("vor.a", "2DE432RUZ2") + " or anchor apple",
           "x" + requirementText("vor.a", "2DE432RUZ2"),
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseRequirement(text));
  }
}

}  // namespace
}  // namespace valtric::platform
