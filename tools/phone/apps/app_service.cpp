/*
 * Answers CoreDevice requests to launch, list and signal apps, using a process table in memory and
 * a modelled screen. handler() turns away messages that want no reply and passes the rest to the
 * feature table, whose callbacks hand the request's input to launch, list or signal. Each of these
 * first runs its checked function over the input, so a malformed request throws before anything
 * changes, while a well-formed one that cannot be met returns an error dictionary. The app in
 * front is entered in the shared table before it is used, because the screen can change without a
 * request.
 */
#include "tools/phone/apps/app_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "plist/codec.hpp"

namespace tools::phone::apps {

namespace {
using pelorus::xpc::XPCArray;
using pelorus::xpc::XPCDictionary;
using pelorus::xpc::XPCObject;
using xpc::Refused;

constexpr const char* kLaunchFeature = "com.apple.coredevice.feature.launchapplication";
constexpr const char* kListFeature = "com.apple.coredevice.feature.listprocesses";
constexpr const char* kSignalFeature = "com.apple.coredevice.feature.sendsignaltoprocess";
constexpr const char* kBundleFolder = "/private/var/containers/Bundle/Application/";
// The two signals that end a process here; another number gets the same form of answer and leaves
// the process in the table.
constexpr std::int64_t kKill = 9;
constexpr std::int64_t kTerminate = 15;

// A refusal the phone answers as its own error (not a fault in how the Mac asked).
XPCObject deviceError(const std::string& text) { return XPCDictionary{{"NSLocalizedDescription", XPCObject(text)}}; }

std::string launchedBundle(const XPCDictionary& input) {
  xpc::expect_keys(input, {"applicationSpecifier", "options", "standardIOIdentifiers"}, "CoreDevice.input");
  const std::string at = "CoreDevice.input.applicationSpecifier";
  const XPCDictionary& specifier = xpc::dictionary_member(input, "applicationSpecifier", "CoreDevice.input");
  xpc::expect_keys(specifier, {"bundleIdentifier"}, at);
  const XPCDictionary& bundle = xpc::dictionary_member(specifier, "bundleIdentifier", at);
  xpc::expect_keys(bundle, {"_0"}, at + ".bundleIdentifier");
  const std::string& identifier = xpc::text_member(bundle, "_0", at + ".bundleIdentifier");
  if (identifier.empty()) throw Refused(at + ".bundleIdentifier._0", "empty");
  return identifier;
}

// Whether a running copy is ended first.
bool launchOptions(const XPCDictionary& input) {
  const std::string at = "CoreDevice.input.options";
  const XPCDictionary& options = xpc::dictionary_member(input, "options", "CoreDevice.input");
  // The order of the keys counts too: with startStopped moved behind terminateExisting, the
  // refusal names startStopped, the first key not in its place.
  xpc::expect_keys(options,
                   {"arguments", "environmentVariables", "standardIOUsesPseudoterminals", "startStopped",
                    "terminateExisting", "user", "platformSpecificOptions"},
                   at);
  const XPCArray& arguments = xpc::array_member(options, "arguments", at);
  for (std::size_t i = 0; i < arguments.size(); ++i)
    if (!arguments[i].get<std::string>()) throw Refused(at + ".arguments[" + std::to_string(i) + "]", "not a string");
  for (const auto& [name, value] : xpc::dictionary_member(options, "environmentVariables", at))
    if (!value.get<std::string>()) throw Refused(at + ".environmentVariables." + name, "not a string");
  xpc::expect_value(xpc::bool_member(options, "standardIOUsesPseudoterminals", at), true,
                    at + ".standardIOUsesPseudoterminals", "true");
  // Either value passes; the call is there for its refusal when the member is not a boolean.
  xpc::bool_member(options, "startStopped", at);
  const XPCDictionary& user = xpc::dictionary_member(options, "user", at);
  xpc::expect_keys(user, {"active"}, at + ".user");
  xpc::expect_value(xpc::bool_member(user, "active", at + ".user"), true, at + ".user.active", "true");
  const pelorus::Bytes& platform = xpc::data_member(options, "platformSpecificOptions", at).bytes;
  const std::string xmlStart = "<?xml";
  // The size is tested first so that std::equal does not read past a short buffer. The prefix
  // keeps out a property list in binary form, even one that holds a dictionary.
  if (platform.size() < xmlStart.size() || !std::equal(xmlStart.begin(), xmlStart.end(), platform.begin()))
    throw Refused(at + ".platformSpecificOptions", "not an XML property list");
  try {
    if (!pelorus::plist::from_bytes(platform).as_dictionary())
      throw Refused(at + ".platformSpecificOptions", "not a dictionary");
  } catch (const pelorus::plist::Error& e) {
    throw Refused(at + ".platformSpecificOptions", std::string("not a property list: ") + e.what());
  }
  return xpc::bool_member(options, "terminateExisting", at);
}

void checkStandardIo(const XPCDictionary& input) {
  const std::string at = "CoreDevice.input.standardIOIdentifiers";
  const XPCDictionary& ids = xpc::dictionary_member(input, "standardIOIdentifiers", "CoreDevice.input");
  // An empty dictionary is accepted as it stands; otherwise all three keys are required, with one
  // UUID between them.
  if (ids.empty()) return;
  xpc::expect_keys(ids, {"standardInput", "standardOutput", "standardError"}, at);
  const auto& in = xpc::member<pelorus::xpc::XPCUuid>(ids, "standardInput", at, "a UUID");
  for (const char* key : {"standardOutput", "standardError"})
    xpc::expect_value(xpc::member<pelorus::xpc::XPCUuid>(ids, key, at, "a UUID"), in, xpc::field_path(at, key),
                      "the same UUID as standardInput");
}

// An integer the Mac converted from a property list (signed) that must fit 32 unsigned bits.
std::uint32_t unsigned32(const XPCDictionary& d, const char* key, const std::string& at) {
  const std::int64_t n = xpc::signed_member(d, key, at);
  // The range is tested before the cast, which would wrap: -1 would become 4294967295 and
  // 4294967296 would become 0, so a signal could go to a process the Mac did not name.
  if (n < 0 || n > 0xFFFFFFFF) throw Refused(xpc::field_path(at, key), "outside 0..4294967295");
  return static_cast<std::uint32_t>(n);
}
}  // namespace

AppService::AppService(std::shared_ptr<screen::PhoneScreen> screen, Log log, Installed installed)
    : screen_(std::move(screen)),
      log_(log),
      installed_(std::move(installed)),
      features_(std::make_shared<xpc::CoreDeviceFeatures>(
          [log](const std::string& line) { log(std::string("app service: ") + line); })) {
  // The callbacks hold a plain `this`, because the service owns features_ and a shared pointer
  // here would close a cycle that frees neither. They dereference the input directly, so a request
  // must hold a dictionary there by the time it reaches them.
  features_->on_feature_raw(kLaunchFeature, [this](const XPCDictionary& request) {
    return launch(*request.find("CoreDevice.input")->get<XPCDictionary>());
  });
  features_->on_feature_raw(kListFeature, [this](const XPCDictionary& request) {
    return list(*request.find("CoreDevice.input")->get<XPCDictionary>());
  });
  features_->on_feature_raw(kSignalFeature, [this](const XPCDictionary& request) {
    return signal(*request.find("CoreDevice.input")->get<XPCDictionary>());
  });
}

xpc::ServerHandler AppService::handler() {
  // `self` keeps the service alive as long as the handler exists, which the plain `this` in the
  // feature callbacks depends on. shared_from_this needs a service that a shared_ptr already owns.
  return [self = shared_from_this(), features = features_](const xpc::ClientMessage& in) {
    // Thrown before the feature table is entered, so it leaves the handler as an exception and
    // does not become an error reply.
    if (!(in.message.flags & pelorus::xpc::XPCFlag::WantingReply().value()))
      throw Refused("message flags", "an invocation that wants no reply");
    return features->handler()(in);
  };
}

std::string AppService::bundlePath(const screen::KnownApp& app) {
  // A fixed container per app, the same on every run, as an installed app keeps its own.
  std::string container = "00000000-0000-4000-8000-";
  // Room for twelve hex digits and the terminator. The mask keeps the low 48 bits of the hash, so
  // no more than twelve digits can come out, and zeros fill up the last group of the UUID form:
  // 0x2a gives 00000000002a.
  char digits[13];
  std::snprintf(digits, sizeof digits, "%012zx", std::hash<std::string>{}(app.bundleIdentifier) & 0xFFFFFFFFFFFF);
  return kBundleFolder + container + digits + "/" + app.name + ".app";
}

std::string AppService::executableUrl(const screen::KnownApp& app) {
  // bundlePath begins with a slash, so three follow "file:"; for an app named Notes the URL ends
  // in "/Notes.app/Notes".
  return "file://" + bundlePath(app) + "/" + app.name;
}

const screen::KnownApp* AppService::app(const std::string& bundleIdentifier) const {
  for (const screen::KnownApp& known : screen_->apps())
    if (known.bundleIdentifier == bundleIdentifier) return &known;
  return nullptr;
}

AppService::Process& AppService::start(const std::string& bundleIdentifier) {
  // Keeps one process per bundle: a running app gets its entry and number back, and a new one
  // takes the next number, from 401 up, so an ended process's number is not handed out again. The
  // result points into the vector, and a later start or erase can invalidate it.
  for (Process& p : processes_)
    if (p.bundleIdentifier == bundleIdentifier) return p;
  processes_.push_back({nextPid_++, bundleIdentifier});
  return processes_.back();
}

void AppService::noteFrontApp() {
  if (const screen::KnownApp* front = screen_->frontApp()) start(front->bundleIdentifier);
}

AppService::Launch AppService::checkedLaunch(const XPCDictionary& input) {
  // Braced initialisers run from left to right, so with several wrong fields the refusal names the
  // bundle before an option, and an option before the standard IO.
  Launch launch{launchedBundle(input), launchOptions(input)};
  checkStandardIo(input);
  return launch;
}

void AppService::checkedList(const XPCDictionary& input) {
  if (!input.empty()) throw Refused("CoreDevice.input", "not an empty dictionary");
}

AppService::Signal AppService::checkedSignal(const XPCDictionary& input) {
  const std::string at = "CoreDevice.input";
  xpc::expect_keys(input, {"process", "signal"}, at);
  const XPCDictionary& process = xpc::dictionary_member(input, "process", at);
  xpc::expect_keys(process, {"processIdentifier"}, at + ".process");
  return {unsigned32(process, "processIdentifier", at + ".process"), unsigned32(input, "signal", at)};
}

XPCObject AppService::launch(const XPCDictionary& input) {
  const auto [bundle, terminateExisting] = checkedLaunch(input);
  const screen::KnownApp* known = app(bundle);
  // installed_ is null by default and is tested before the call; without it an app outside the
  // screen's list is reported as not installed.
  if (!known && installed_ && installed_(bundle)) {
    log_("launch: \"" + bundle + "\" is installed, but this phone runs only the apps it came with");
    return XPCDictionary{
        {"CoreDevice.error",
         deviceError("The app \"" + bundle + "\" is installed, but this phone runs only the apps it came with.")}};
  }
  if (!known) {
    log_("launch: no app \"" + bundle + "\" on this phone");
    return XPCDictionary{{"CoreDevice.error", deviceError("The app \"" + bundle + "\" is not installed.")}};
  }
  // Placed after the refusals, so that a refused launch leaves the table alone, and before
  // screen_->launch, which brings another app forward: one that a tap had opened would otherwise
  // go unrecorded.
  noteFrontApp();
  // The old entry has to go before start, which would hand it back with its old number. If the app
  // is process 401 and no other has started, it comes back as 402.
  if (terminateExisting)
    std::erase_if(processes_, [&bundle = bundle](const Process& p) { return p.bundleIdentifier == bundle; });
  const Process& process = start(bundle);
  screen_->launch(bundle);
  // The word follows the flag, not the table: a first start without terminateExisting is logged as
  // "activated".
  log_((terminateExisting ? "launched " : "activated ") + bundle + " as process " + std::to_string(process.pid));
  XPCDictionary token{{"processIdentifierVersion", XPCObject(std::uint64_t{1})},
                      {"processIdentifier", XPCObject(std::uint64_t{process.pid})},
                      {"executableURL", XPCDictionary{{"relative", XPCObject(executableUrl(*known))}}},
                      {"auditToken", XPCArray{XPCObject(std::uint64_t{501}), XPCObject(std::uint64_t{process.pid})}}};
  return XPCDictionary{{"CoreDevice.output", XPCObject(XPCDictionary{{"processToken", XPCObject(token)}})}};
}

XPCObject AppService::list(const XPCDictionary& input) {
  checkedList(input);
  noteFrontApp();
  XPCArray tokens;
  for (const Process& p : processes_) {
    XPCDictionary token{{"processIdentifier", XPCObject(std::uint64_t{p.pid})}};
    // A process whose bundle is not among the screen's apps is listed by its number alone.
    if (const screen::KnownApp* known = app(p.bundleIdentifier))
      token.insert("executableURL", XPCDictionary{{"relative", XPCObject(executableUrl(*known))}});
    tokens.push_back(XPCObject(token));
  }
  return XPCDictionary{{"CoreDevice.output", XPCObject(XPCDictionary{{"processTokens", XPCObject(tokens)}})}};
}

XPCObject AppService::signal(const XPCDictionary& input) {
  const auto [pid, number] = checkedSignal(input);
  noteFrontApp();
  const auto found =
      std::find_if(processes_.begin(), processes_.end(), [pid = pid](const Process& p) { return p.pid == pid; });
  if (found == processes_.end())
    return XPCDictionary{{"CoreDevice.error", deviceError("No process " + std::to_string(pid) + " is running.")}};
  if (number == kKill || number == kTerminate) {
    const screen::KnownApp* front = screen_->frontApp();
    // The screen has to leave the app as well: if it stayed in front, noteFrontApp would enter it
    // again under a new number at the next request.
    if (front && front->bundleIdentifier == found->bundleIdentifier) screen_->button("home");
    log_("process " + std::to_string(pid) + " (" + found->bundleIdentifier + ") ended by signal " +
         std::to_string(number));
    // Invalidates `found`, so the comparison with the front app and the log line, which read the
    // bundle from it, come first.
    processes_.erase(found);
  }
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // Built from the copied pid and number, since the table entry may be gone by now.
  XPCDictionary answer{{"process", XPCDictionary{{"processIdentifier", XPCObject(std::uint64_t{pid})}}},
                       {"deviceTimestamp", XPCObject(pelorus::xpc::XPCDate(now))},
                       {"signal", XPCObject(std::uint64_t{number})}};
  return XPCDictionary{{"CoreDevice.output", XPCObject(answer)}};
}

}  // namespace tools::phone::apps
