// The pairing listener through the C interface: its identity, its advert and the fate of a
// caller's descriptor.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>

#include "brindle_device.h"
#include "tests/support/brindle/library_text.hpp"
#include "pairing/pairing_host_identity.hpp"

namespace brindle_device::pairing {
namespace {

using brindle_device::testing::take;

TEST(PairingHostIdentity, SerialAndHardwareAddressFromTheIdentifier) {
  struct Case {
    const char* identifier;
    const char* serial;
    std::array<std::uint8_t, 6> mac;
  };
  // The first address starts at the 13th digit, and its 0x3A already has the right low bits. The
  // second starts with 0x3F, which becomes 0x3E. The fourth has 17 digits: CD becomes 0xCE, EF
  // stays, and the lone 1 is padded to 0x10. Short and empty identifiers still get the 0x02 bit.
  const Case cases[] = {
      {"0a1b2c3d-4e5f-3a7b-8c9d-0e1f2a3b4c5d", "0A1B2C3D4E5F", {0x3A, 0x7B, 0x8C, 0x9D, 0x0E, 0x1F}},
      {"ffffffff-ffff-3fff-bfff-ffffffffffff", "FFFFFFFFFFFF", {0x3E, 0xFF, 0xBF, 0xFF, 0xFF, 0xFF}},
      {"abc", "ABC000000000", {0x02, 0, 0, 0, 0, 0}},
      {"0123456789ab-cdef-1", "0123456789AB", {0xCE, 0xEF, 0x10, 0, 0, 0}},
      {"", "000000000000", {0x02, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const HostIdentity identity = host_identity(c.identifier);
    EXPECT_EQ(identity.serial_number, c.serial) << c.identifier;
    EXPECT_EQ(identity.mac, c.mac) << c.identifier;
  }
}

// Python's uuid module as the outside reckoning of the name-based identifier.
std::string python_uuid3(const std::string& name) {
  // The name goes into a single-quoted shell word, so it must not contain a single quote.
  FILE* pipe = popen(
      ("python3 -c 'import sys,uuid; print(uuid.uuid3(uuid.NAMESPACE_DNS, sys.argv[1]))' '" + name + "'").c_str(), "r");
  char line[64] = {};
  // The text returned on failure can't equal an identifier, so the comparison in the test fails
  // and shows it.
  if (pipe == nullptr || fgets(line, sizeof line, pipe) == nullptr) return "python3 failed";
  pclose(pipe);
  std::string text = line;
  // Drops the newline that `fgets` keeps.
  text.pop_back();
  return text;
}

// Checks the advert against an identifier worked out independently, then listens again with the
// same host text to show that the identifier doesn't change.
TEST(PairingListener, AdvertNamesThePortTheIdentifierAndTheAnnouncement) {
  char* info = nullptr;
  char* err = nullptr;
  BRPairing* pairing = br_pairing_listen("Ann’s Mac", "Mac17,7", "studio.example", &info, &err);
  // The streamed message is evaluated only when the assertion fails, so `err` is read only then.
  ASSERT_NE(pairing, nullptr) << take(err);
  const std::string advert = take(info);
  const auto parsed = nlohmann::ordered_json::parse(advert);
  EXPECT_GT(parsed["port"].get<int>(), 0);
  // The listener puts "brindle " before the host text, so the outside reckoning has to as well.
  const std::string identifier = python_uuid3("brindle studio.example");
  EXPECT_EQ(parsed["identifier"], identifier);
  // The ordered parser keeps members as they came, so writing them out again gives the same text
  // only if the advert had no extra spaces.
  EXPECT_EQ(advert, parsed.dump()) << "compact, members in order";
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed["txt"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "identifier", "authTag", "model", "flags", "ver", "minVer"}));
  EXPECT_EQ(parsed["txt"]["name"], "Ann’s Mac");
  EXPECT_EQ(parsed["txt"]["identifier"], identifier);
  // Only the length can be checked, since the tag differs with each listen.
  EXPECT_EQ(parsed["txt"]["authTag"].get<std::string>().size(), 8u);
  EXPECT_EQ(parsed["txt"]["model"], "Mac17,7");
  EXPECT_EQ(parsed["txt"]["flags"], "1");
  EXPECT_EQ(parsed["txt"]["ver"], "26");
  EXPECT_EQ(parsed["txt"]["minVer"], "17");
  br_pairing_free(pairing);

  // The same host text, the same identifier; the keys and tag are new.
  BRPairing* again = br_pairing_listen("Ann’s Mac", "Mac17,7", "studio.example", &info, &err);
  ASSERT_NE(again, nullptr);
  const auto second = nlohmann::json::parse(take(info));
  EXPECT_EQ(second["identifier"], identifier);
  br_pairing_free(again);
}

int listening_socket() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed fields mean any address and port 0, for which the system picks a free port; tests can
  // run side by side without clashing.
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  EXPECT_EQ(::listen(fd, 8), 0);
  return fd;
}

// Asking for the flags changes nothing and fails with EBADF on a closed number. Numbers are
// reused, so the check must come right after the call under test.
bool closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Covers the places a listen can fail: the address check, the argument checks and the listener
// itself. The descriptor has to be closed by each of them.
TEST(PairingListener, TheCallersDescriptorIsClosedOnEveryFailure) {
  // The read end is a valid descriptor that isn't a socket, which gets past the first checks and
  // fails only when the port is read.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[1]);
  struct Case {
    const char* what;
    int descriptor;
    const char* name;
    const char* only;
    const char* error;
  };
  // Building the table opens all the sockets at once, so each case has a descriptor of its own to
  // lose.
  const Case cases[] = {
      {"an only-address that is none", listening_socket(), "Mac", "192.0.2.300",
       "the address to take connections from isn't one"},
      {"an only-address with a port", listening_socket(), "Mac", "192.0.2.4:80",
       "the address to take connections from isn't one"},
      {"no name", listening_socket(), nullptr, nullptr, "bad arguments"},
      {"a name that is not UTF-8", listening_socket(), "\xff", nullptr, "bad arguments"},
      {"a pipe for a socket", pipe_ends[0], "Mac", nullptr, "no port: "},
  };
  for (const auto& c : cases) {
    char* info = nullptr;
    char* err = nullptr;
    EXPECT_EQ(br_pairing_listen_on(c.name, "Mac17,7", "host", c.descriptor, c.only, &info, &err), nullptr) << c.what;
    // Compares only the beginning, because "no port: " is followed by the system's own message.
    EXPECT_EQ(take(err).rfind(c.error, 0), 0u) << c.what;
    // `info` is written only on success, so it must still be null.
    EXPECT_EQ(info, nullptr);
    EXPECT_TRUE(closed(c.descriptor)) << c.what;
  }
}

// Shows that the listener uses the very socket it was given, by comparing ports, and that freeing
// the listener closes it.
TEST(PairingListener, TakesOverTheCallersListeningSocket) {
  const int fd = listening_socket();
  sockaddr_in6 local{};
  socklen_t length = sizeof local;
  // The port is read before the handover, while the descriptor is still the test's own.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
  char* info = nullptr;
  // The null last argument shows that a caller may leave out the error text.
  BRPairing* pairing = br_pairing_listen_on("Mac", "Mac17,7", "host", fd, "127.0.0.1", &info, nullptr);
  ASSERT_NE(pairing, nullptr);
  // The socket address holds the port in network byte order and the advert in host order, hence
  // the conversion.
  EXPECT_EQ(nlohmann::json::parse(take(info))["port"], ntohs(local.sin6_port));
  br_pairing_free(pairing);
  EXPECT_TRUE(closed(fd)) << "the socket lives and dies with the listener";
}

}  // namespace
}  // namespace brindle_device::pairing
