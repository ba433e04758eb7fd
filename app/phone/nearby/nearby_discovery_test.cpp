/*
 * Drives NearbyDiscovery through a fake DNS-SD search and a run loop turned by hand, so instances
 * come, answer and go without any network. The fixture's tests start the discovery, let the fake
 * search find or lose instances, turn the loop so the events arrive, and then read the state, the
 * records and the count of change calls. The static recognition and choice functions are checked
 * over tables of cases, with no browse at all. Pairing records are made by running python3, which
 * the tests that set a pairing therefore need.
 */
#include "phone/nearby/nearby_discovery.hpp"

#include <net/if.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "base/virtual_run_loop.hpp"
#include "tests/support/dnssd/fake_dnssd.hpp"

namespace valtric::phone::nearby {
namespace {

using Bytes = NearbyDiscovery::Bytes;
using testing::socketAddress;
using testing::txtRecord;

constexpr const char* kIdentifier = "0A1B2C3D-4E5F-3A7B-8C9D-0E1F2A3B4C5D";
constexpr const char* kGoodTag = "Q2hlY2s=";
// The same sixteen bytes that the Python programs below write as b'\x42' * 16.
const Bytes kKey(16, 0x42);

// A library whose recognition answers yes for the good tag made with kKey, and says what it was asked.
std::shared_ptr<device::BrApi> recognizingApi(std::vector<std::string>* asked = nullptr) {
  auto api = std::make_shared<device::BrApi>();
  // The list is captured as a bare pointer, so it must outlive the returned api.
  api->pairingRecognizes = [asked](const std::uint8_t* key, std::size_t length, const char* identifier,
                                   const char* tag) {
    // Noted before the answer is worked out, so refused questions are listed too, as in "16
    // <identifier> <tag>".
    if (asked) asked->push_back(std::to_string(length) + " " + identifier + " " + tag);
    return Bytes(key, key + length) == kKey && std::string(tag) == kGoodTag;
  };
  return api;
}

// What python3 running `program` writes; the plist module makes the pairing records.
Bytes python(const std::string& program) {
  // mkstemp writes the real file name over the X's, so the command below is built from the array
  // afterwards.
  char path[] = "/tmp/valtric-python-XXXXXX";
  const int fd = mkstemp(path);
  // EXPECT and not ASSERT, here and below: a fatal assertion returns without a value, which this
  // function can't do.
  EXPECT_EQ(write(fd, program.data(), program.size()), static_cast<ssize_t>(program.size()));
  close(fd);
  FILE* pipe = popen(("python3 " + std::string(path)).c_str(), "r");
  Bytes out;
  std::uint8_t chunk[4096];
  // Raw bytes are gathered until fread gives 0, so zero bytes in a binary property list survive.
  for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.insert(out.end(), chunk, chunk + n);
  // pclose gives the exit status, so a Python error fails the test here and not only later as an
  // odd record.
  EXPECT_EQ(pclose(pipe), 0);
  unlink(path);
  return out;
}

// altIrk is pasted into the program as Python source, so it has to be an expression such as
// b'\x42' * 16, and format one of plistlib's constants.
Bytes pairingRecord(const std::string& format, const std::string& altIrk) {
  return python("import plistlib,sys\nsys.stdout.buffer.write(plistlib.dumps({'identifier':'x','alt_irk':" + altIrk +
                "}, fmt=plistlib." + format + "))\n");
}

// The order of the members matters: the loop, the fake DNS-SD and the list of questions are handed
// to the discovery's constructor, so they stand before it, are built first and are destroyed after
// it.
class Discovery : public ::testing::Test {
 protected:
  Discovery() : discovery(recognizingApi(&asked), dnssd, loop) {
    // Set in the constructor's body, when the counter declared after the discovery already holds
    // 0.
    discovery.setChanged([this] { ++changes; });
  }

  // The first search made through the fake; the tests use it only after start(). A stop and a new
  // start go on with the same object, which counts its searches.
  testing::FakeSearch& search() { return *dnssd.searches.at(0); }
  // Events take effect only when the loop runs. A tenth of a second is enough for them and far
  // below the 5 s resolve timeout.
  void turn() { loop.runFor(0.1); }

  // A found instance with an answer: `port`, the addresses and the phone's TXT record.
  std::shared_ptr<testing::FakeService> phone(const std::string& name, int port, std::vector<Bytes> addresses,
                                              const char* tag = kGoodTag) {
    // The turn between finding and answering lets the discovery take up the instance and begin to
    // resolve it before the answer comes.
    auto service = search().find(name);
    turn();
    search().answer(*service, port, std::move(addresses),
                    txtRecord({std::string("identifier=") + kIdentifier, std::string("authTag=") + tag}));
    turn();
    return service;
  }

  base::VirtualRunLoop loop;
  testing::FakeDnsSd dnssd;
  // Questions put to the recognition stub, oldest first.
  std::vector<std::string> asked;
  NearbyDiscovery discovery;
  // Calls of the changed callback so far.
  int changes = 0;
};

TEST_F(Discovery, WalksItsStatesAsServicesComeAndResolve) {
  discovery.start();
  EXPECT_EQ(search().type, "_remotepairing._tcp.");
  EXPECT_EQ(search().domain, "local.");
  EXPECT_EQ(discovery.state(), "searching");

  auto service = search().find("Ann’s iPhone");
  turn();
  // The value of resolveTimeout, handed on to the service.
  EXPECT_EQ(service->timeout(), 5.0);
  EXPECT_EQ(discovery.state(), "resolving");
  EXPECT_EQ(changes, 0) << "finding is not a change";

  search().answer(*service, 49152, {socketAddress("192.168.1.20", 49152)},
                  txtRecord({std::string("identifier=") + kIdentifier, std::string("authTag=") + kGoodTag}));
  turn();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(discovery.state(), "no_match") << "no key yet";
  // No new answer follows the key: the TXT record already held is judged again, so a pairing set
  // late still matches a phone found early.
  discovery.setPairing(pairingRecord("FMT_XML", "b'\\x42' * 16"));
  EXPECT_EQ(discovery.state(), "matched");
  // Only the last question is looked at, since how often the library is asked is not what this
  // test fixes.
  EXPECT_EQ(asked.back(), std::string("16 ") + kIdentifier + " " + kGoodTag);

  search().lose("Ann’s iPhone");
  turn();
  // Losing the instance also stops its resolving, and with none left the state is "searching"
  // again, not "no_match".
  EXPECT_EQ(service->stops(), 1);
  EXPECT_EQ(discovery.state(), "searching");
}

TEST_F(Discovery, AFailedSearchIsUnavailableUntilStartedAgain) {
  discovery.start();
  search().fail();
  turn();
  EXPECT_EQ(discovery.state(), "unavailable");
  EXPECT_EQ(changes, 1);
  discovery.stop();
  // stop() doesn't clear the failure; only the next start() does.
  EXPECT_EQ(discovery.state(), "unavailable");
  discovery.start();
  EXPECT_EQ(discovery.state(), "searching");
  EXPECT_EQ(search().searches, 2);
}

TEST_F(Discovery, KeepsAtMost48ServicesWithNamesUnder64Bytes) {
  discovery.start();
  std::vector<std::shared_ptr<testing::FakeService>> services;
  // All 49 are found within one turn, so the limit has to hold inside a burst of events as well.
  for (int i = 0; i < 49; ++i) services.push_back(search().find("phone " + std::to_string(i)));
  turn();
  for (int i = 0; i < 48; ++i) EXPECT_TRUE(services[i]->resolving()) << i;
  EXPECT_FALSE(services[48]->resolving()) << "the 49th is ignored";
  // Brings the count from 48 to 47, which makes room for the longest name below.
  search().lose("phone 0");
  turn();

  const std::string accented = "é";                               // two bytes in UTF-8
  // The limit counts bytes, not characters: 61 and the two of the accented letter make exactly 63.
  auto longest = search().find(std::string(61, 'x') + accented);  // 63 bytes
  auto tooLong = search().find(std::string(62, 'x') + accented);  // 64 bytes
  turn();
  EXPECT_TRUE(longest->resolving());
  EXPECT_FALSE(tooLong->resolving());
}

// An instance may be found twice under one name with no loss in between. The newer service takes
// the place, and the older one is stopped.
TEST_F(Discovery, AServiceFoundAgainReplacesTheKnownOne) {
  discovery.start();
  auto first = search().find("Ann");
  turn();
  auto second = search().find("Ann");
  turn();
  EXPECT_EQ(first->stops(), 1);
  EXPECT_TRUE(second->resolving());
  // A late answer to the stopped service must not reach the changed callback.
  search().answer(*first, 49152, {socketAddress("192.168.1.20", 49152)}, std::nullopt);
  turn();
  EXPECT_EQ(changes, 0) << "the replaced service no longer reports";
}

TEST_F(Discovery, RecordsHoldResolvedPortsAndCanonicalAddresses) {
  discovery.setPairing(pairingRecord("FMT_BINARY", "b'\\x42' * 16"));
  discovery.start();
  // 1024 is the highest port left out; Bob's 1025 below is the lowest one kept.
  phone("low port", 1024, {socketAddress("192.168.1.20", 1024)});
  phone("unresolved", -1, {});
  auto short_address = socketAddress("192.168.1.21", 49152);
  // One byte short of an IPv4 socket address, so it can't be read as one and gives no text.
  short_address.resize(15);
  // Two of the four addresses survive: the link-local one with its zone, as "fe80::1%1", and the
  // plain IPv4 one. The cut one and the IPv4-mapped one are dropped without losing the record.
  phone("Ann", 49152,
        {socketAddress("fe80::1", 49152, 1), short_address, socketAddress("192.168.1.22", 49152),
         socketAddress("::ffff:192.0.2.1", 49152)});
  // A resolved port is enough for a record: Bob has no address and a tag the library refuses, yet
  // is listed, unrecognised.
  phone("Bob", 1025, {}, "Rm9yZ2Vk");
  auto records = discovery.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "Ann");
  EXPECT_EQ(records[0].port, 49152);
  EXPECT_EQ(records[0].addresses, (std::vector<std::string>{"fe80::1%1", "192.168.1.22"}));
  EXPECT_TRUE(records[0].recognized);
  EXPECT_EQ(records[1].name, "Bob");
  EXPECT_FALSE(records[1].recognized);
}

TEST_F(Discovery, StopForgetsEveryService) {
  discovery.start();
  auto service = phone("Ann", 49152, {socketAddress("192.168.1.20", 49152)});
  discovery.stop();
  EXPECT_EQ(service->stops(), 1);
  EXPECT_EQ(discovery.state(), "searching");
  // The test still holds the service and can answer after the stop; the answer must go nowhere.
  search().answer(*service, 49152, {}, std::nullopt);
  turn();
  EXPECT_EQ(changes, 1) << "only the answer before the stop";
}

TEST(NearbyRecognition, NeedsAKeyAUuidAndAnEightByteTag) {
  std::vector<std::string> asked;
  auto api = recognizingApi(&asked);
  auto txt = [](std::string identifier, std::string tag) {
    std::map<std::string, Bytes> out;
    out["identifier"] = Bytes(identifier.begin(), identifier.end());
    out["authTag"] = Bytes(tag.begin(), tag.end());
    return out;
  };
  // The one call that reaches the library; the count at the end rests on it.
  EXPECT_TRUE(NearbyDiscovery::recognizes(txt(kIdentifier, kGoodTag), kKey, *api));
  struct Case {
    const char* what;
    std::map<std::string, Bytes> txt;
    std::optional<Bytes> key;
  };
  std::map<std::string, Bytes> noTag = txt(kIdentifier, kGoodTag), badUtf8 = txt(kIdentifier, kGoodTag);
  noTag.erase("authTag");
  // The byte 0xff occurs nowhere in UTF-8, so the identifier is no longer text.
  badUtf8["identifier"].back() = 0xff;
  // Each case spoils one part of the announcement accepted above and leaves the rest as it was.
  const Case cases[] = {
      {"no key", txt(kIdentifier, kGoodTag), std::nullopt},
      {"a 15-byte key", txt(kIdentifier, kGoodTag), Bytes(15, 0x42)},
      {"a 17-byte key", txt(kIdentifier, kGoodTag), Bytes(17, 0x42)},
      {"not a UUID", txt("0A1B2C3D-4E5F-3A7B-8C9D-0E1F2A3B4C5G", kGoodTag), kKey},
      {"a UUID without hyphens", txt("0A1B2C3D4E5F3A7B8C9D0E1F2A3B4C5D", kGoodTag), kKey},
      {"a 7-byte tag", txt(kIdentifier, "Q2hlY2s"), kKey},
      {"a 9-byte tag", txt(kIdentifier, "Q2hlY2s=="), kKey},
      {"no tag", noTag, kKey},
      {"an identifier not UTF-8", badUtf8, kKey},
  };
  for (const auto& c : cases) EXPECT_FALSE(NearbyDiscovery::recognizes(c.txt, c.key, *api)) << c.what;
  // The false results alone would not show this, since the stub itself refuses a wrong key or tag.
  // One question, from the accepted case, means that all nine others were turned down before the
  // library was asked.
  EXPECT_EQ(asked.size(), 1u) << "the library is only asked about well-formed announcements";
}

TEST(NearbyPairingKey, ReadFromEitherPropertyListEncoding) {
  base::VirtualRunLoop loop;
  testing::FakeDnsSd dnssd;
  NearbyDiscovery discovery(recognizingApi(), dnssd, loop);
  discovery.start();
  auto service = dnssd.searches[0]->find("Ann");
  loop.runFor(0.1);
  dnssd.searches[0]->answer(*service, 49152, {socketAddress("192.168.1.20", 49152)},
                            txtRecord({std::string("identifier=") + kIdentifier, std::string("authTag=") + kGoodTag}));
  loop.runFor(0.1);
  // Python's plistlib writes the records, one per line in hexadecimal.
  const Bytes lines = python(
      "import plistlib\n"
      "def record(irk, fmt): return plistlib.dumps({'identifier': 'x', 'alt_irk': irk}, fmt=fmt)\n"
      "for r in [record(b'\\x42' * 16, plistlib.FMT_XML), record(b'\\x42' * 16, plistlib.FMT_BINARY),\n"
      "          record('not bytes', plistlib.FMT_XML), record(b'\\x42' * 15, plistlib.FMT_XML),\n"
      "          plistlib.dumps([b'x']), b'not', b'']:\n"
      "    print(r.hex())\n");
  std::vector<Bytes> records;
  std::string hex;
  for (std::uint8_t c : lines) {
    if (c != '\n') {
      hex += static_cast<char>(c);
      continue;
    }
    // Made at each line break, also for an empty line, so the last, empty record is kept and the
    // count below comes to seven.
    Bytes& made = records.emplace_back();
    // Two digits make a byte, so "42" gives 66. Comparing i + 1 with the size keeps an empty line
    // out of the loop, where size() - 1 would wrap round.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) made.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    hex.clear();
  }
  // In the order of the program: two good records, then a string for the key, a 15-byte key, a
  // list at the top, text that is no property list, and nothing.
  const char* states[] = {"matched", "matched", "no_match", "no_match", "no_match", "no_match", "no_match"};
  ASSERT_EQ(records.size(), std::size(states));
  for (std::size_t i = 0; i < records.size(); ++i) {
    // A good key is set first each time, so "no_match" shows that a bad record removes the key
    // held before and doesn't just fail to set one.
    discovery.setPairing(records[0]);
    discovery.setPairing(records[i]);
    EXPECT_EQ(discovery.state(), states[i]) << std::string(records[i].begin(), records[i].end());
  }
}

NearbyDiscovery::Record record(std::string name, std::vector<std::string> addresses, bool recognized = true,
                               std::uint16_t port = 49152) {
  return {std::move(name), std::move(addresses), port, recognized};
}

// Permits everything, to show that only the filter keeps an address out.
bool anyAddress(const std::string&) { return true; }

TEST(NearbyResolve, ChoosesOneEndpointOfTheRecognisedRecords) {
  const auto ann = record("Ann", {"fe80::1%2", "192.168.1.20"});
  // No IPv4 address and a port of its own, so a result from Bob can't be mistaken for one from
  // Ann.
  const auto bob = record("Bob", {"fe80::2%2", "fe80::3%2"}, true, 62078);
  const auto eve = record("Eve", {"192.168.1.66"}, false);
  const auto offNetwork = record("Far", {"203.0.113.9"});
  // rfind from position 0 looks at the start of the text only, so this refuses just the addresses
  // beginning with "203.".
  auto onlyLocal = [](const std::string& a) { return a.rfind("203.", 0) != 0; };
  struct Case {
    const char* what;
    std::optional<NearbyDevice> hint;
    std::vector<NearbyDiscovery::Record> records;
    std::optional<NearbyDevice> expected;
  };
  // The hint has two uses here. While a recognised record can be used, its name moves that
  // instance to the front and its address is preferred there, but the port comes from the record.
  // In the case with "Bob", the address "x" is not in the record, so Bob's first one is taken,
  // even though Ann has IPv4. With no usable record the hint itself is the answer, if its address
  // is permitted and its port is above 1024.
  const Case cases[] = {
      {"IPv4 before IPv6", std::nullopt, {ann}, NearbyDevice{"192.168.1.20", 49152, "Ann"}},
      {"the hint's address when the record has it",
       NearbyDevice{"fe80::1%2", 1, std::nullopt},
       {ann},
       NearbyDevice{"fe80::1%2", 49152, "Ann"}},
      {"the first when none is IPv4", std::nullopt, {bob}, NearbyDevice{"fe80::2%2", 62078, "Bob"}},
      {"the hint's instance first", NearbyDevice{"x", 1, "Bob"}, {ann, bob}, NearbyDevice{"fe80::2%2", 62078, "Bob"}},
      {"records in order without a hint", std::nullopt, {bob, ann}, NearbyDevice{"fe80::2%2", 62078, "Bob"}},
      {"unrecognised records are passed over", std::nullopt, {eve}, std::nullopt},
      {"records without a permitted address are passed over",
       std::nullopt,
       {offNetwork, ann},
       NearbyDevice{"192.168.1.20", 49152, "Ann"}},
      {"the hint alone when it is local and above 1024",
       NearbyDevice{"192.168.1.30", 49152, "Old"},
       {eve},
       NearbyDevice{"192.168.1.30", 49152, "Old"}},
      {"not a hint on port 1024", NearbyDevice{"192.168.1.30", 1024, "Old"}, {eve}, std::nullopt},
      {"not a hint off the network", NearbyDevice{"203.0.113.30", 49152, "Old"}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NearbyDiscovery::resolve(c.hint, c.records, onlyLocal), c.expected) << c.what;
  EXPECT_EQ(NearbyDiscovery::resolve(std::nullopt, {offNetwork}, anyAddress),
            (NearbyDevice{"203.0.113.9", 49152, "Far"}));
}

}  // namespace
}  // namespace valtric::phone::nearby
