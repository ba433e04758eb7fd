// The Tailscale endpoint of a running service as the paired phone reaches it: curl and Python's
// hashlib and http.client on the phone's address, in a network namespace of the test's own with
// the Mac's and the phone's Tailscale addresses on a veth pair and a fake Tailscale command line.
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "phone/words/phone_cli.hpp"
#include "phone/words/shortcut.hpp"
#include "tests/support/phone/python_tool.hpp"
#include "tests/support/phone/service_fixture.hpp"
#include "tests/support/platform/private_network.hpp"

namespace valtric::phone::words {
namespace {

using testing::python;
using testing::PythonRun;

// Where the phone and the Mac are: 100.64/10 addresses in a namespace, else loopback ones.
struct Places {
  std::string mac, phone, stranger;
};

const Places tailnet{"100.64.0.1", "100.64.0.2", "100.64.0.3"};
const Places loopback{"127.0.0.1", "127.0.0.2", "127.0.0.3"};

const std::vector<std::string> veth = {
    "ip link set lo up",
    "ip link add mac0 type veth peer name phone0",
    "ip addr add 100.64.0.1/10 dev mac0",
    "ip addr add 100.64.0.2/10 dev phone0",
    "ip addr add 100.64.0.3/10 dev phone0",
    "ip link set mac0 up",
    "ip link set phone0 up",
};

// The phone's side of the road: curl, with the challenge signed by Python's hashlib.
const char* signTask = R"(
import hashlib, sys
challenge, task, key = sys.argv[1], sys.argv[2], sys.argv[3]
signature = hashlib.sha256((challenge + '\n' + task + '\n' + key).encode()).hexdigest()
sys.stdout.write(challenge + '\n' + signature + '\n' + task)
)";

// The Shortcut's seven steps, run as the Shortcuts app would from the workflow plistlib reads.
const char* runShortcut = R"(
import hashlib, http.client, plistlib, sys, urllib.parse
workflow = plistlib.load(open(sys.argv[1], 'rb'))
source, spoken = sys.argv[2], sys.argv[3]
outputs = {}
def text(value):
    s = value['Value']['string']
    units = s.encode('utf-16-le')
    out, at = '', 0
    for key, ref in sorted(value['Value']['attachmentsByRange'].items(), key=lambda kv: int(kv[0][1:].split(',')[0])):
        start = int(key[1:].split(',')[0])
        out += units[at * 2:start * 2].decode('utf-16-le') + outputs[ref['OutputUUID']]
        at = start + 1
    return out + units[at * 2:].decode('utf-16-le')
def fetch(method, url, body=None):
    u = urllib.parse.urlsplit(url)
    c = http.client.HTTPConnection(u.hostname, u.port, source_address=(source, 0), timeout=5)
    c.request(method, u.path, body=body)
    r = c.getresponse()
    return r.status, r.read().decode()
for action in workflow['WFWorkflowActions']:
    kind = action['WFWorkflowActionIdentifier'].split('.')[-1]
    p = action['WFWorkflowActionParameters']
    if kind == 'dictatetext': result = spoken
    elif kind == 'downloadurl' and p['WFHTTPMethod'] == 'GET': status, result = fetch('GET', p['WFURL'])
    elif kind == 'downloadurl':
        status, result = fetch('POST', p['WFURL'], outputs[p['WFRequestVariable']['Value']['OutputUUID']].encode())
    elif kind == 'gettext': result = text(p['WFTextActionText'])
    elif kind == 'hash': result = hashlib.sha256(outputs[p['WFInput']['Value']['OutputUUID']].encode()).hexdigest()
    elif kind == 'notification': result = text(p['WFNotificationActionBody'])
    outputs[p['UUID']] = result
print(status, result)
)";

class EndpointRoad : public testing::ServiceFixture {
 protected:
  // The fake Tailscale command line naming the Mac and the phone.
  std::filesystem::path fakeTailscale() {
    auto path = folder / "tailscale";
    std::ofstream(path)
        << "#!/bin/sh\ncat <<'EOF'\n"
        << R"({"BackendState":"Running","Self":{"ID":"MAC","UserID":7,"TailscaleIPs":["100.64.0.1"]},)"
        << R"("Peer":{"k":{"ID":"PEER","UserID":7,"OS":"iOS","HostName":"Phone","TailscaleIPs":["100.64.0.2"]}}})"
        << "\nEOF\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  void serve(const Places& at) {
    auto env = environment();
    auto tailscale = fakeTailscale();
    env.tailscaleHosts = [tailscale](const std::optional<std::string>& peer) {
      return tailscale::selectHosts(tailscale::tailscale(tailscale), peer, std::nullopt, {});
    };
    env.endpointPort = service::PhoneIO::endpointPort;
    if (&at == &loopback) env.endpointAddresses = service::PhoneListener::Addresses{at.mac, at.phone};
    env.agentArguments = {"-c",
                          "cat > '" + (folder / "prompt").string() + "'; echo '{\"ok\":true,\"answer\":\"done\"}'"};
    service = service::PhoneService::make(testing::travelRecord(), env);
    connect();
    ASSERT_TRUE(service->listener().listening());
  }

  PythonRun shell(const std::string& command) {
    return whileTurning([command] {
      return python(
          "import subprocess, sys\n"
          "r = subprocess.run(sys.argv[1], shell=True, capture_output=True)\n"
          "sys.stdout.write(r.stdout.decode())\n"
          "sys.exit(r.returncode)\n",
          {command});
    });
  }

  std::string curl(const Places& at, const std::string& from, const std::string& rest) {
    return "/usr/bin/curl -sS --max-time 5 --interface " + from + " " + rest + " -w ' %{http_code}' http://" + at.mac +
           ":8421";
  }

  PythonRun challenge(const Places& at, const std::string& from, const std::string& extra = "") {
    return shell(curl(at, from, extra) + "/challenge");
  }

  PythonRun post(const Places& at, const std::string& body, const std::string& extra = "") {
    std::ofstream(folder / "body", std::ios::binary) << body;
    return shell(curl(at, at.phone, "--data-binary @'" + (folder / "body").string() + "' " + extra) + "/task");
  }

  std::string signedBody(const std::string& challenge, const std::string& task) {
    return python(signTask, {challenge, task, service->config().key}).out;
  }

  // The whole road: challenge, proof, 202, the task reaching the agent child, and every refusal.
  void road(const Places& at) {
    serve(at);
    auto first = challenge(at, at.phone);
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_EQ(first.out.size(), 48u + 4) << first.out;
    EXPECT_TRUE(first.out.ends_with(" 200"));
    const auto body = signedBody(first.out.substr(0, 48), "Find coffee\nnearby");

    EXPECT_EQ(post(at, body).out, "Opening iPhone controls\u2026 202");
    ASSERT_TRUE(service->canvas());
    service->canvas()->display(testing::uprightPicture(390, 844));
    loop.runFor(0.5);
    ASSERT_TRUE(turnUntil([&] { return !service->canvas(); }));
    std::ifstream prompt(folder / "prompt");
    std::string fed((std::istreambuf_iterator<char>(prompt)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(fed.ends_with("\nUser's iPhone task: Find coffee\nnearby")) << fed;

    EXPECT_EQ(post(at, body).out, "Expired or invalid request 403");  // a replay
    auto second = challenge(at, at.phone).out.substr(0, 48);
    loop.runFor(36);
    EXPECT_EQ(post(at, signedBody(second, "late")).out, "Expired or invalid request 403");

    auto stranger = challenge(at, at.stranger);
    EXPECT_NE(stranger.status, 0);
    EXPECT_EQ(stranger.out, " 000");
    for (const auto& browser : std::vector<std::string>{"-H 'Origin: http://example.com'", "-H 'Sec-Fetch-Site: none'",
                                                        "-H 'X-Long: " + std::string(8300, 'a') + "'"}) {
      auto refused = challenge(at, at.phone, browser);
      EXPECT_EQ(refused.out, " 000") << browser;
    }
    auto third = challenge(at, at.phone).out.substr(0, 48);
    auto oversized = signedBody(third, std::string(4600, 'x'));
    EXPECT_EQ(post(at, oversized).out, " 000");

    EXPECT_NE(log().find("Rejected expired or invalid request"), std::string::npos);
    EXPECT_NE(log().find("Phone connection ended without a complete valid request"), std::string::npos);
    EXPECT_EQ(log().find(service->config().key), std::string::npos);
  }

  // The generated Shortcut's steps, run by Python against the live endpoint.
  void shortcutRoad(const Places& at) {
    serve(at);
    auto file = folder / "workflow.plist";
    auto record = service->config();
    record.host = at.mac;  // the address the Shortcut calls
    auto bytes = workflow(record);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto run = whileTurning([&] { return python(runShortcut, {file.string(), at.phone, "Call mum \u263a"}); });
    EXPECT_EQ(run.out, "202 Opening iPhone controls\u2026\n");
    EXPECT_TRUE(service->canvas());
  }
};

TEST_F(EndpointRoad, ThePhonesRequestsInANamespaceOfTheirOwn) {
  std::string reason = valtric::testing::inPrivateNetwork(veth, [&] { road(tailnet); });
  if (!reason.empty()) {
    std::cout << "No network namespace (" << reason << "): the loopback variant runs instead.\n";
    road(loopback);
  }
}

TEST_F(EndpointRoad, TheShortcutsStepsAreWhatTheEndpointAccepts) {
  std::string reason = valtric::testing::inPrivateNetwork(veth, [&] { shortcutRoad(tailnet); });
  if (!reason.empty()) {
    std::cout << "No network namespace (" << reason << "): the loopback variant runs instead.\n";
    shortcutRoad(loopback);
  }
}

}  // namespace
}  // namespace valtric::phone::words
