// The Avahi layer against a real avahi-daemon in a namespace of the test's own, checked with
// Avahi's own tools: what we announce is seen by avahi-browse, what avahi-publish announces is
// found and resolved by our browser.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "platform/dnssd/dnssd.hpp"
#include "platform/dnssd/txt_record.hpp"
#include "tests/support/dnssd/avahi_namespace.hpp"

namespace valtric::platform::dnssd {
namespace {

constexpr const char* kHostType = "_remotepairing-pairable-host._tcp";
constexpr const char* kPhoneType = "_remotepairing._tcp";
constexpr const char* kIdentifier = "0a1b2c3d-4e5f-3a7b-8c9d-0e1f2a3b4c5d";

// Tasks the layer dispatches, run on the test's thread while it waits.
class Inbox {
 public:
  // The returned function keeps a pointer to this inbox and may be called from any thread, so the
  // inbox has to outlive whatever dispatches to it.
  Dispatch dispatch() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      ready_.notify_all();
    };
  }

  // Runs dispatched tasks until `done` holds; false when 8 s pass first.
  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    // The condition is checked before the first wait and after every task, on the test's own
    // thread. It can therefore read what the tasks write without a lock, and it returns at once if
    // it already holds. The deadline is fixed once for the whole call and does not restart with
    // each task.
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return false;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The task runs unlocked because it may dispatch another one, which takes the same mutex.
      lock.unlock();
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

struct Reply {
  std::uint32_t flags;
  std::int32_t error;
};

// Builds a TXT record in DNS wire form, each entry preceded by its length in one byte: "a=1" and
// "b=2" give 3, a, =, 1, 3, b, =, 2. An entry may hold at most 255 bytes, or its length would not
// fit.
Bytes txt(std::initializer_list<std::string> entries) {
  Bytes out;
  for (const auto& e : entries) {
    out.push_back(static_cast<std::uint8_t>(e.size()));
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// The "=" lines of avahi-browse for `type` that name `name`; -c dumps what the daemon holds at once.
std::vector<std::string> resolvedLines(const testing::AvahiNamespace& ns, const std::string& type,
                                       const std::string& name) {
  std::vector<std::string> lines;
  std::string out = ns.run("/usr/bin/avahi-browse", {"-rpc", type});
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    // A last line without a newline runs to the end of the output; the step past it then ends the
    // loop.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    // The semicolons on both sides make the name match as a whole field. The parsable output
    // escapes some characters, a space as \032 for instance, so the name must consist of ones that
    // are printed as they are.
    if (line.rfind("=;", 0) == 0 && line.find(";" + name + ";") != std::string::npos) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

class AvahiRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running where no namespace can be set up.
    if (!ns.available()) GTEST_SKIP() << ns.reason();
  }

  // All tests share one namespace and its daemon, so each announces under a name of its own to
  // stay out of the others' way.
  testing::AvahiNamespace& ns = testing::AvahiNamespace::shared();
  Inbox inbox;
};

TEST_F(AvahiRoad, AnnouncementIsSeenByAvahiBrowseAndWithdrawnWhenDestroyed) {
  const std::string name = std::string("seen-") + kIdentifier;
  // Started before the announcement, so that it sees both the arrival and the later withdrawal.
  auto watcher = ns.watch(kHostType);
  std::vector<Reply> replies;
  auto result = systemDnsSd().registerService({name, kHostType, "local.", 49152, txt({"a=1", "b=2"})},
                                              [&](std::uint32_t f, std::int32_t e) {
                                                replies.push_back({f, e});
                                              });
  ASSERT_EQ(result.error, kNoError);
  // Replies arrive only through this dispatch, so the callback runs inside runUntil and can fill
  // the vector without a lock.
  ASSERT_EQ(result.registration->monitor(inbox.dispatch()), kNoError);
  ASSERT_TRUE(inbox.runUntil([&] { return !replies.empty(); }));
  EXPECT_EQ(replies[0].flags, kFlagsAdd);
  EXPECT_EQ(replies[0].error, kNoError);

  auto lines = resolvedLines(ns, kHostType, name);
  ASSERT_FALSE(lines.empty());
  // The service is listed once per interface and address family, so each line must carry the port
  // and both entries, while the two addresses are gathered across all lines.
  std::set<std::string> addresses;
  for (const auto& line : lines) {
    EXPECT_NE(line.find(";49152;"), std::string::npos) << line;
    // avahi-browse lists the entries in its own order.
    EXPECT_NE(line.find("\"a=1\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"b=2\""), std::string::npos) << line;
    for (const char* address : {";192.0.2.1;", ";2001:db8::1;"})
      if (line.find(address) != std::string::npos) addresses.insert(address);
  }
  EXPECT_EQ(addresses.size(), 2u);

  // avahi-browse names interfaces as this namespace knows their numbers: only the rest is compared.
  ASSERT_TRUE(watcher->waitForErr(";IPv4;" + name)) << watcher->err();
  // Dropping the registration is the only step that withdraws the service; the watcher must then
  // print a line starting with a minus.
  result.registration.reset();
  ASSERT_TRUE(watcher->waitForErr("\n-;")) << watcher->err();
  const std::string& seenLines = watcher->err();
  // The search text begins with the newline of the line before; adding one moves to the minus
  // sign. The check below then looks at that single line, so the name in an earlier arrival line
  // cannot satisfy it.
  const std::size_t removal = seenLines.find("\n-;") + 1;
  EXPECT_NE(seenLines.substr(removal, seenLines.find('\n', removal) - removal).find(";" + name + ";"),
            std::string::npos)
      << seenLines;
}

TEST_F(AvahiRoad, SecondAnnouncementOfOneNameConflicts) {
  const std::string name = std::string("twice-") + kIdentifier;
  std::vector<Reply> first, second;
  auto one =
      systemDnsSd().registerService({name, kHostType, "local.", 49152, {}}, [&](std::uint32_t f, std::int32_t e) {
        first.push_back({f, e});
      });
  ASSERT_EQ(one.error, kNoError);
  ASSERT_EQ(one.registration->monitor(inbox.dispatch()), kNoError);
  ASSERT_TRUE(inbox.runUntil([&] { return !first.empty(); }));

  auto two =
      systemDnsSd().registerService({name, kHostType, "local.", 49153, {}}, [&](std::uint32_t f, std::int32_t e) {
        second.push_back({f, e});
      });
  // The conflict may show at once as an error from the call or later as a reply, and both are
  // accepted. A reply must carry kNameConflict and leave the add flag clear.
  if (two.error == kNoError) {
    ASSERT_EQ(two.registration->monitor(inbox.dispatch()), kNoError);
    ASSERT_TRUE(inbox.runUntil([&] { return !second.empty(); }));
    EXPECT_EQ(second[0].error, kNameConflict);
    EXPECT_EQ(second[0].flags & kFlagsAdd, 0u);
  } else {
    EXPECT_EQ(two.error, kNameConflict);
  }
}

// Records what the browser reports. The browser keeps a plain pointer to it, so it is declared
// before the browser in the tests and destroyed after it.
struct Seen : Browser::Delegate {
  std::vector<std::shared_ptr<Service>> services;
  std::vector<std::string> removedNames;
  int failures = 0;
  void found(std::shared_ptr<Service> service) override { services.push_back(std::move(service)); }
  void removed(const std::string& name) override { removedNames.push_back(name); }
  void didNotSearch() override { ++failures; }
};

// Turns the raw socket addresses into text, telling the family by the size of each entry. Each is
// copied into a real structure first, since the byte buffer does not promise its alignment.
std::set<std::string> addressTexts(const Service& service) {
  std::set<std::string> texts;
  for (const auto& raw : service.addresses()) {
    char text[INET6_ADDRSTRLEN] = {};
    if (raw.size() == sizeof(sockaddr_in)) {
      sockaddr_in v4;
      std::memcpy(&v4, raw.data(), sizeof v4);
      inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
      texts.insert(text);
    } else if (raw.size() == sizeof(sockaddr_in6)) {
      sockaddr_in6 v6;
      std::memcpy(&v6, raw.data(), sizeof v6);
      inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
      bool linkLocal = IN6_IS_ADDR_LINKLOCAL(&v6.sin6_addr);
      // A link-local address is only usable with its interface.
      if (linkLocal) {
        EXPECT_NE(v6.sin6_scope_id, 0u) << text;
      }
      // Link-local addresses differ from run to run, so they share one label, and the set keeps it
      // once.
      texts.insert(linkLocal ? "link-local" : text);
    }
  }
  return texts;
}

TEST_F(AvahiRoad, BrowserFindsResolvesAndLosesWhatAvahiPublishAnnounces) {
  // The host name needs its address records before a service can point to it. It gets one of each
  // family, so both kinds of resolving are exercised.
  auto addressV4 = ns.start("/usr/bin/avahi-publish", {"-a", "-R", "phone-a.local", "192.0.2.2"});
  auto addressV6 = ns.start("/usr/bin/avahi-publish", {"-a", "-R", "phone-a.local", "2001:db8::2"});
  auto publisher = ns.start("/usr/bin/avahi-publish", {"-s", "-H", "phone-a.local", "phone one", kPhoneType, "49152",
                                                       std::string("identifier=") + kIdentifier, "authTag=AAAAAAAA"});
  // Waiting until the service is established keeps a slow publisher from being mistaken for a
  // browser that finds nothing.
  ASSERT_TRUE(publisher->waitForErr("Established", std::chrono::seconds(8))) << publisher->err();

  Seen seen;
  auto browser = systemDnsSd().browser(inbox.dispatch());
  browser->search(kPhoneType, "local.", &seen);
  ASSERT_TRUE(inbox.runUntil([&] { return !seen.services.empty(); })) << seen.failures;
  // Avahi reports the service per interface and family, yet the browser must present it as one.
  ASSERT_EQ(seen.services.size(), 1u);
  auto service = seen.services[0];
  EXPECT_EQ(service->name(), "phone one");
  // Finding a service does not resolve it, so the port is still unknown.
  EXPECT_EQ(service->port(), -1);

  int resolved = 0;
  service->resolve(5.0, [&] { ++resolved; });
  // IPv4 and IPv6 are resolved separately and each answer calls back, so the first callback may
  // come with only one address. The wait goes on until both are there.
  ASSERT_TRUE(inbox.runUntil([&] {
    auto texts = addressTexts(*service);
    return resolved > 0 && texts.count("192.0.2.2") && texts.count("2001:db8::2");
  })) << ::testing::PrintToString(addressTexts(*service));
  EXPECT_EQ(service->port(), 49152);
  ASSERT_TRUE(service->txtRecord());
  auto entries = txtDictionary(*service->txtRecord());
  EXPECT_EQ(std::string(entries["identifier"].begin(), entries["identifier"].end()), kIdentifier);
  EXPECT_EQ(std::string(entries["authTag"].begin(), entries["authTag"].end()), "AAAAAAAA");

  // Ending the publisher makes the daemon withdraw the service. The browser reports the name once,
  // after its last sighting is gone, which the comparison with a one-element list checks.
  publisher.reset();
  ASSERT_TRUE(inbox.runUntil([&] { return !seen.removedNames.empty(); }));
  EXPECT_EQ(seen.removedNames, std::vector<std::string>{"phone one"});
  EXPECT_EQ(seen.failures, 0);
}

// Without a daemon on the bus neither side works, and both say so in DNS-SD's terms. libdbus
// keeps the bus address of its first use, so this runs in a copy of the test program.
TEST(AvahiWithoutDaemon, RegistrationFailsAndSearchReportsIt) {
  // The variable marks the copy. The first process finds it unset, starts itself again with only
  // this test and a bus address that leads nowhere, and passes if the copy exits with 0.
  if (std::getenv("VALTRIC_NO_DAEMON_COPY") == nullptr) {
    testing::ChildProcess copy(
        testing::selfBinary(), {"--gtest_filter=AvahiWithoutDaemon.*"},
        {{"VALTRIC_NO_DAEMON_COPY", "1"}, {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/valtric-bus"}});
    EXPECT_EQ(copy.wait(), 0) << copy.out();
    return;
  }
  // Registration reports the missing daemon directly in its result and hands out no registration
  // object.
  auto result = systemDnsSd().registerService({kIdentifier, kHostType, "local.", 49152, {}}, [](auto, auto) {});
  EXPECT_EQ(result.error, kServiceNotRunning);
  EXPECT_FALSE(result.registration);

  Inbox inbox;
  Seen seen;
  auto browser = systemDnsSd().browser(inbox.dispatch());
  browser->search(kPhoneType, "local.", &seen);
  // A search returns nothing, so its failure can arrive only through the delegate, which needs the
  // inbox to be run.
  EXPECT_TRUE(inbox.runUntil([&] { return seen.failures > 0; }));
  EXPECT_TRUE(seen.services.empty());
}

}  // namespace
}  // namespace valtric::platform::dnssd
