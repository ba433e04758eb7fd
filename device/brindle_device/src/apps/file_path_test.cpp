// Executable URLs to paths, against Python's urllib where the input is well formed.
#include "apps/file_path.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "tests/support/pelorus/python.hpp"

namespace brindle_device::apps {
namespace {

struct Case {
  const char* url;
  std::optional<std::string> path;
};

TEST(FilePath, DecodesFileUrlsAndRefusesTheRest) {
  const Case cases[] = {
      {"file:///private/var/containers/Bundle/Application/A.app/A",
       "/private/var/containers/Bundle/Application/A.app/A"},
      {"file:///A%20B.app/A%20B", "/A B.app/A B"},
      {"file:///%e2%82%ac.app/x", "/\xe2\x82\xac.app/x"},
      {"file:///%E2%82%AC.app/x", "/\xe2\x82\xac.app/x"},
      {"file://", ""},
      {"file:///a%2Fb", "/a/b"},
      {"file:///a+b", "/a+b"},
      // One leading plus sign is read as a sign: "+4" is the byte 4.
      {"file:///a%+4", "/a\x04"},
      {"/private/var/A.app/A", std::nullopt},
      {"http://host/A.app/A", std::nullopt},
      {"FILE:///A.app/A", std::nullopt},
      {"file:///a%", std::nullopt},
      {"file:///a%4", std::nullopt},
      {"file:///a%-4", std::nullopt},
      {"file:///a%zz", std::nullopt},
      {"file:///a% 4", std::nullopt},
      {"file:///a%ff", std::nullopt},
      {"file:///a%c3", std::nullopt},
      {"file:///a%c3%a9", "/a\xc3\xa9"},
      {"file:///a%00b", std::string("/a\0b", 4)},
  };
  for (const Case& c : cases) EXPECT_EQ(file_path(c.url), c.path) << c.url;
}

// Well-formed URLs: every escape is "%" and two hexadecimal digits, and the bytes are UTF-8.
TEST(FilePath, AgreesWithUrllibOnWellFormedUrls) {
  const std::vector<std::string> rests = {
      "/private/var/containers/Bundle/Application/0C1E/Valtric.app/Valtric",
      "/A%20B.app/A%20B",
      "/%E2%82%AC%e2%82%ac.app/%F0%9F%98%80",
      "/plus+sign/semi;colon/question%3F/hash%23",
      "/%25literal%2525",
      "/%2f%2F/%41%42%43",
      "/caf\xc3\xa9.app/caf\xc3\xa9",
      "",
      "%2e%2E/%7e%7E",
  };
  std::ostringstream input;
  for (const std::string& rest : rests) input << "x" << pelorus::base64_encode(pelorus::as_bytes(rest)) << "\n";
  const std::string program =
      "import base64, sys, urllib.parse\n"
      "for line in open(sys.argv[1]).read().split():\n"
      "    rest = base64.b64decode(line[1:]).decode('utf-8')\n"
      "    print('x' + base64.b64encode(urllib.parse.unquote_to_bytes(rest)).decode())\n";
  const std::string text = input.str();
  const pelorus::Bytes out = pelorus::testing::run_python(program, pelorus::as_bytes(text));
  std::istringstream answers(std::string(out.begin(), out.end()));
  for (const std::string& rest : rests) {
    std::string answer;
    ASSERT_TRUE(answers >> answer) << rest;
    const pelorus::Bytes expected = pelorus::base64_decode(answer.substr(1)).value();
    EXPECT_EQ(file_path("file://" + rest), std::string(expected.begin(), expected.end())) << rest;
  }
}

}  // namespace
}  // namespace brindle_device::apps
