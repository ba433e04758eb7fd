/*
 * Checks the error table twice: against hand-picked numbers at and beyond its edges, and against
 * the Darwin list in Go sources installed on the machine. The second check needs those sources
 * under /usr/share and fails without them.
 */
#include "darwin_errno/darwin_errno.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace pelorus::darwin_errno {
namespace {

TEST(DarwinErrno, DescribesNumbersInsideAndOutsideTheTable) {
  struct Case {
    std::int64_t number;
    const char* text;
  };
  // 11 and 35 tell Darwin's table from Linux's, where these two names are swapped.
  const Case cases[] = {
      {61, "ECONNREFUSED (61)"},  {1, "EPERM (1)"},
      {107, "ENOTCAPABLE (107)"}, {11, "EDEADLK (11)"},
      {35, "EAGAIN (35)"},        {0, "errno 0"},
      {108, "errno 108"},         {200, "errno 200"},
      {-61, "errno -61"},         {INT64_MIN, "errno -9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_errno(c.number), c.text) << c.number;
  // Darwin keeps these two names on separate numbers, while Linux gives them the same one.
  EXPECT_EQ(errno_name(45), "ENOTSUP");
  EXPECT_EQ(errno_name(102), "EOPNOTSUPP");
  EXPECT_FALSE(errno_name(0));
}

// The error list of the Go sources Debian packages (golang-src): {number, "NAME", "text"} per line.
std::map<std::int64_t, std::string> go_darwin_error_list() {
  std::map<std::int64_t, std::string> names;
  for (const auto& dir : std::filesystem::directory_iterator("/usr/share")) {
    if (dir.path().filename().string().rfind("go-", 0) != 0) continue;
    std::ifstream file(dir.path() / "src/cmd/vendor/golang.org/x/sys/unix/zerrors_darwin_arm64.go");
    // A directory without this file is passed over, and the first one that yields entries ends the
    // search.
    if (!file) continue;
    std::stringstream text;
    text << file.rdbuf();
    const std::string source = text.str();
    static const std::regex entry(R"re(\{(\d+), "(E[A-Z0-9]+)", ")re");
    for (auto it = std::sregex_iterator(source.begin(), source.end(), entry); it != std::sregex_iterator(); ++it)
      names[std::stoll((*it)[1])] = (*it)[2];
    if (!names.empty()) break;
  }
  return names;
}

TEST(DarwinErrno, AgreesWithTheGoSourcesErrorList) {
  const auto outside = go_darwin_error_list();
  // Without this check an empty map would let the loop below pass without comparing anything. 106
  // is one less than the table, whose last name the list may lack.
  ASSERT_GE(outside.size(), 106u) << "golang-src's Darwin error list is missing (tools/install-deps installs it)";
  for (const auto& [number, name] : outside) EXPECT_EQ(errno_name(number), name) << number;
  // Newer than the Go list: Darwin's errno.h ends at 107.
  EXPECT_FALSE(outside.count(107) && outside.at(107) != "ENOTCAPABLE");
}

}  // namespace
}  // namespace pelorus::darwin_errno
