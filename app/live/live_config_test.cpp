#include "live/live_config.hpp"

#include <gtest/gtest.h>

#include "tests/support/pelorus/python.hpp"

namespace valtric::live {
namespace {

std::string python(std::string_view program, std::string_view input = {}) {
  auto out = pelorus::testing::run_python(
      program, pelorus::ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  return std::string(out.begin(), out.end());
}

// 32 bytes 0x00..0x1f in standard Base64.
constexpr const char* key32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

TEST(LiveConfig, TailscaleAddressTest) {
  const std::pair<const char*, bool> cases[] = {
      {"100.64.0.1", true},
      {"100.127.255.255", true},
      {"100.128.0.1", false},
      {"100.63.255.255", false},
      {"100.064.0.1", false},
      {"100.64.0.1 ", false},
      {" 100.64.0.1", false},
      {"100.64.1", false},
      {"::ffff:100.64.0.1", false},
      {"nearby", false},
      {"", false},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(LiveConfig::privateIP(text), expected) << text;
}

TEST(LiveConfig, ValidityNeedsA32ByteKeyAndOneRoute) {
  struct Case {
    const char *host, *phone, *secret;
    bool tailscale, valid;
  };
  const Case cases[] = {
      {"nearby", "nearby", key32, false, true},
      {"100.64.0.1", "100.100.2.3", key32, true, true},
      {"100.64.0.1", "100.64.0.1", key32, false, false},  // one address for both ends
      {"nearby", "100.64.0.1", key32, false, false},
      {"100.64.0.1", "nearby", key32, false, false},
      {"nearby", "nearby", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", false, false},  // 31 bytes
      {"nearby", "nearby", "not base64 at all", false, false},
      {"nearby", "nearby", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=", false, false},  // stray bits
      {"nearby", "nearby", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", false, false},   // no padding
      {"nearby", "nearby", "", false, false},
  };
  for (const auto& c : cases) {
    LiveConfig config{c.host, c.phone, "Mac", c.secret};
    EXPECT_EQ(config.hasTailscale(), c.tailscale) << c.host << " " << c.phone << " " << c.secret;
    EXPECT_EQ(config.isValid(), c.valid) << c.host << " " << c.phone << " " << c.secret;
  }
}

TEST(LiveConfig, ServiceNameMatchesHashlib) {
  const char* program = R"(
import base64, hashlib, sys
label, secret = open(sys.argv[1]).read().split('\n')
try:
    key = base64.b64decode(secret, validate=True)
except Exception:
    key = b''
if len(key) != 32:
    key = b''
sys.stdout.write('mo-' + hashlib.sha256(label.encode() + key).digest()[:12].hex())
)";
  for (const char* secret : {key32, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", "%%"}) {
    LiveConfig config{"nearby", "nearby", "Mac", secret};
    std::string expected = python(program, std::string(LiveConfig::serviceLabel) + "\n" + secret);
    EXPECT_EQ(config.serviceName(), expected) << secret;
    EXPECT_EQ(config.serviceName().size(), 27u);
  }
}

TEST(LiveConfig, JsonKeepsFieldOrderAndReadsBackInPython) {
  LiveConfig config{"100.64.0.1", "100.64.0.2", "Ana\u2019s \"Mac\"", key32};
  std::string text = config.json();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(python("import json,sys\nd=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                   "sys.stdout.write(','.join(d.keys())+'|'+d['name']+'|'+d['secret'])",
                   text),
            "host,phone,name,secret|" + config.name + "|" + key32);
  EXPECT_EQ(LiveConfig::fromJson(text), config);
}

TEST(LiveConfig, DecodingNeedsAllFourKeysAsText) {
  EXPECT_TRUE(LiveConfig::fromJson(R"({"secret":"s","name":"n","phone":"p","host":"h","extra":1})"));
  for (const char* text : {R"({"host":"h","phone":"p","name":"n"})",
                           R"({"host":"h","phone":"p","name":"n","secret":3})", R"(["h","p","n","s"])", "{", ""}) {
    EXPECT_FALSE(LiveConfig::fromJson(text)) << text;
  }
}

TEST(LiveConfig, RouteAddressOfPeers) {
  auto linkLocal = asio::ip::make_address_v6("fe80::1");
  linkLocal.scope_id(3);
  auto scopedGlobal = asio::ip::make_address_v6("2001:db8::1");
  scopedGlobal.scope_id(3);
  const std::pair<asio::ip::address, const char*> cases[] = {
      {asio::ip::make_address("192.168.1.20"), "192.168.1.20"},
      {asio::ip::make_address("::ffff:192.168.1.20"), "192.168.1.20"},
      {asio::ip::make_address("2001:db8::1"), "2001:db8::1"},
      {scopedGlobal, "2001:db8::1"},
      {linkLocal, "fe80::1%3"},
      {asio::ip::make_address("fe80::1"), "fe80::1"},
  };
  for (const auto& [peer, expected] : cases) EXPECT_EQ(LiveConfig::routeAddress(peer), expected) << expected;
}

}  // namespace
}  // namespace valtric::live
