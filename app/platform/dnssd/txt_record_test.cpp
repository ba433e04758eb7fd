#include "platform/dnssd/txt_record.hpp"

#include <gtest/gtest.h>

namespace valtric::platform::dnssd {
namespace {

Bytes record(std::initializer_list<std::string> entries) {
  Bytes out;
  for (const auto& entry : entries) {
    out.push_back(static_cast<std::uint8_t>(entry.size()));
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(TxtRecord, ReadsEntriesByKey) {
  struct Case {
    const char* what;
    Bytes record;
    std::map<std::string, Bytes> expected;
  };
  Bytes truncated = record({"a=1"});
  truncated.push_back(9);
  truncated.push_back('b');
  const Case cases[] = {
      {"empty record", {}, {}},
      {"the one zero byte of an empty TXT record", {0}, {}},
      {"two pairs", record({"identifier=x", "authTag=abc"}), {{"identifier", text("x")}, {"authTag", text("abc")}}},
      {"value holding '='", record({"k=a=b"}), {{"k", text("a=b")}}},
      {"key without '='", record({"flag"}), {{"flag", {}}}},
      {"empty value", record({"k="}), {{"k", {}}}},
      {"the first of a repeated key wins", record({"k=1", "k=2"}), {{"k", text("1")}}},
      {"an empty key is skipped", record({"=v", "a=1"}), {{"a", text("1")}}},
      {"a length past the end ends it", truncated, {{"a", text("1")}}},
      {"binary value", Bytes{3, 'k', '=', 0xFF}, {{"k", Bytes{0xFF}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(txtDictionary(c.record), c.expected) << c.what;
}

}  // namespace
}  // namespace valtric::platform::dnssd
