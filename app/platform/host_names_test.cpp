#include "platform/host_names.hpp"

#include <gtest/gtest.h>

namespace valtric::platform {
namespace {

TEST(HostNames, PrettyHostNameOfMachineInfo) {
  struct Case {
    const char* text;
    const char* name;
  };
  const Case cases[] = {
      {"PRETTY_HOSTNAME=\"Ann's desk\"\n", "Ann's desk"},
      {"PRETTY_HOSTNAME=plain\n", "plain"},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ann’s MacBook\"\nDEPLOYMENT=home\n", "Ann’s MacBook"},
      {"PRETTY_HOSTNAME='it''s'", "its"},
      {"PRETTY_HOSTNAME=\"say \\\"hi\\\"\"", "say \"hi\""},
      {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second", "second"},
      {"ICON_NAME=computer\n", ""},
      {"PRETTY_HOSTNAME=\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(prettyHostName(c.text), c.name) << c.text;
}

}  // namespace
}  // namespace valtric::platform
