// What the updater's tests share: releases, keys and signatures made by Python's own libraries, a
// local HTTPS server of Python's, feeds, installations, and a transport that serves from memory.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/run_loop.hpp"
#include "companion/update/archive_file.hpp"
#include "companion/update/bundle_information.hpp"
#include "companion/update/update_transport.hpp"
#include "companion/update/updater.hpp"

extern char** environ;

namespace valtric::companion::update::testing {

inline std::filesystem::path supportFile(const char* name) {
  return std::filesystem::path(VALTRIC_SOURCE_DIR) / "tests/support/update" / name;
}

inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& file, const std::string& content,
                      std::filesystem::perms mode = std::filesystem::perms(0644)) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  std::filesystem::permissions(file, mode);
}

// A new empty folder of the test's own in $TMPDIR or /tmp, removed when the process ends.
inline std::filesystem::path freshFolder(const std::string& name) {
  static struct Made {
    std::vector<std::filesystem::path> folders;
    ~Made() {
      std::error_code ignored;
      for (const auto& folder : folders) std::filesystem::remove_all(folder, ignored);
    }
  } made;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  made.folders.emplace_back(pattern);
  return pattern;
}

// Runs the release tool with `arguments`; its output without the last line break.
inline std::string releaseTool(const std::vector<std::string>& arguments) {
  std::string command = "/usr/bin/python3 '" + supportFile("release_tool.py").string() + "'";
  for (const auto& a : arguments) {
    command += " '";
    for (char c : a) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string out;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  if (::pclose(pipe) != 0) throw std::runtime_error("release tool failed: " + command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// An Ed25519 key of the publisher, made by Python's cryptography.
struct Publisher {
  std::filesystem::path keyFile;
  std::string publicKey;  // standard Base64

  explicit Publisher(const std::filesystem::path& folder)
      : keyFile(folder / "publisher.pem"), publicKey(releaseTool({"key", keyFile.string()})) {}
  std::string sign(const std::filesystem::path& file) const { return releaseTool({"sign", keyFile.string(), file}); }
};

// A ZIP archive of `entries` ({"name", "data" | "plist" | "link", "mode"}), made by Python's zipfile.
inline void zipArchive(const nlohmann::json& entries, const std::filesystem::path& out) {
  const auto listing = out.string() + ".json";
  writeFile(listing, entries.dump());
  releaseTool({"zip", listing, out.string()});
  std::filesystem::remove(listing);
}

inline std::string script(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }

// The entries of a release of the companion: one top folder with its information and programs.
inline nlohmann::json releaseEntries(const std::string& version, const std::string& top = "Varora Orrin") {
  return nlohmann::json::array({
      {{"name", top + "/"}},
      {{"name", top + "/Info.plist"},
       {"plist", {{"CFBundleVersion", version}, {"CFBundleShortVersionString", version}}}},
      {{"name", top + "/valtric-companion"}, {"data", script(version)}, {"mode", 0755}},
      {{"name", top + "/lib/"}},
      {{"name", top + "/lib/notes.txt"}, {"data", "release " + version}},
  });
}

inline std::string infoPlist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleVersion</key><string>" +
         version + "</string><key>CFBundleShortVersionString</key><string>" + version + "</string></dict></plist>\n";
}

// An installed release of `version` in `folder`.
inline void installRelease(const std::filesystem::path& folder, const std::string& version) {
  std::filesystem::create_directories(folder);
  writeFile(folder / "Info.plist", infoPlist(version));
  writeFile(folder / "valtric-companion", script(version), std::filesystem::perms(0755));
}

// The version installed in `folder`; "none" when it has no information.
inline std::string installedVersion(const std::filesystem::path& folder) {
  const auto information = BundleInformation::read(folder);
  return information ? information->version : "none";
}

struct FeedItem {
  std::string version;
  std::string url;
  std::optional<std::uint64_t> length = std::nullopt;
  std::optional<std::string> signature = std::nullopt;
  std::optional<std::string> minimumSystem = std::nullopt;
  std::optional<std::string> notes = std::nullopt;
};

// An appcast of `items`, as desktop updaters publish them.
inline std::string appcast(const std::vector<FeedItem>& items) {
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
         "<channel><title>Varora Orrin</title>\n";
  for (const auto& item : items) {
    xml << "<item><title>Version " << item.version << "</title>"
        << "<sparkle:version>" << item.version << "</sparkle:version>"
        << "<sparkle:shortVersionString>" << item.version << "</sparkle:shortVersionString>";
    if (item.minimumSystem)
      xml << "<sparkle:minimumSystemVersion>" << *item.minimumSystem << "</sparkle:minimumSystemVersion>";
    if (item.notes) xml << "<sparkle:releaseNotesLink>" << *item.notes << "</sparkle:releaseNotesLink>";
    xml << "<enclosure url=\"" << item.url << "\" type=\"application/octet-stream\"";
    if (item.length) xml << " length=\"" << *item.length << "\"";
    if (item.signature) xml << " sparkle:edSignature=\"" << *item.signature << "\"";
    xml << "/></item>\n";
  }
  xml << "</channel></rss>\n";
  return xml.str();
}

// Python's http.server behind TLS, serving `folder` on 127.0.0.1 (see https_files.py).
class HttpsFiles {
 public:
  explicit HttpsFiles(std::filesystem::path folder) : folder_(std::move(folder)) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    const std::string server = supportFile("https_files.py").string(), root = folder_.string();
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(server.c_str()),
                    const_cast<char*>(root.c_str()), nullptr};
    const int started = ::posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    std::string line;
    char c = 0;
    while (started == 0 && c != '\n') {
      pollfd wait{ends[0], POLLIN, 0};
      if (::poll(&wait, 1, 8000) <= 0 || ::read(ends[0], &c, 1) != 1) break;
      line += c;
    }
    ::close(ends[0]);
    if (line.rfind("port ", 0) != 0) throw std::runtime_error("the HTTPS server did not start");
    port_ = std::stoi(line.substr(5));
    authority_ = readFile(folder_ / "authority.pem");
  }
  ~HttpsFiles() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HttpsFiles(const HttpsFiles&) = delete;
  HttpsFiles& operator=(const HttpsFiles&) = delete;

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + path; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::string& authority() const { return authority_; }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string authority_;
};

// Turns Qt's events and `loop` until `done`, waiting for the network in steps of 5 ms, at most
// `patience` ms.
inline bool until(base::RunLoop& loop, const std::function<bool()>& done, int patience = 8000) {
  for (int spent = 0; !done(); spent += 5) {
    if (spent > patience) return false;
    QEventLoop wait;
    QTimer::singleShot(5, &wait, &QEventLoop::quit);
    wait.exec();
    loop.runFor(0);
  }
  return true;
}

inline QCoreApplication* application() {
  static int argc = 1;
  static char name[] = "update-test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return app;
}

// What the updater told the person, one line each.
struct RecordingUser : UpdaterUser {
  std::vector<std::string> told;
  std::optional<Offer> offer;
  std::uint64_t received = 0, total = 0;

  void found(const Offer& o) override {
    offer = o;
    told.push_back("found " + o.version + (o.ready ? " ready" : ""));
  }
  void progress(std::uint64_t r, std::uint64_t t) override {
    received = r;
    total = t;
  }
  void upToDate(const std::string& current) override { told.push_back("up to date " + current); }
  void failed(const std::string& sentence) override { told.push_back("failed " + sentence); }
  void waiting() override { told.push_back("waiting"); }
};

// Serves the files it holds by address, at once, and counts the fetches.
class MemoryTransport final : public Transport {
 public:
  std::map<std::string, std::string> files;
  int fetches = 0;

  void fetch(const std::string& url, std::size_t limit, std::function<void(Fetched)> done) override {
    ++fetches;
    const auto found = files.find(url);
    if (found == files.end()) return done(TransferFailure::serverError);
    if (found->second.size() > limit) return done(TransferFailure::tooLarge);
    done(found->second);
  }
  void download(const std::string& url, std::uint64_t length, ArchiveFile& file,
                std::function<void(std::uint64_t)> progress,
                std::function<void(std::optional<TransferFailure>)> done) override {
    const auto found = files.find(url);
    if (found == files.end()) return done(TransferFailure::serverError);
    if (found->second.size() != length) return done(TransferFailure::wrongLength);
    if (auto failure = file.append(found->second)) return done(failure);
    if (progress) progress(length);
    done(file.finish());
  }
  void cancel() override {}
};

// Puts a signed release of `version` (made in `folder`) and a feed of it at `feed` into
// `transport`; gives its feed item.
inline FeedItem serveRelease(MemoryTransport& transport, const Publisher& publisher,
                             const std::filesystem::path& folder, const std::string& version, const std::string& feed) {
  const auto archive = folder / ("release-" + version + ".zip");
  zipArchive(releaseEntries(version), archive);
  const std::string bytes = readFile(archive);
  FeedItem item{version, "https://orrin.test/" + archive.filename().string(), bytes.size(), publisher.sign(archive)};
  transport.files[item.url] = bytes;
  transport.files[feed] = appcast({item});
  return item;
}

// Settings of a build at 1.1.0 that reads `feed` and trusts `key`.
inline UpdateSettings settingsAt(const std::string& feed, const std::string& key) {
  UpdateSettings settings;
  settings.feedURL = feed;
  settings.publicKey = key;
  settings.currentVersion = "1.1.0";
  return settings;
}

// An updater's surroundings: its files under `root`, the loop's clock, checks run at once, relaunches
// counted in `relaunches` when given.
inline Updater::Environment environmentIn(base::RunLoop& loop, std::unique_ptr<Transport> transport,
                                          const std::filesystem::path& root, const std::filesystem::path& installed,
                                          int* relaunches = nullptr) {
  Updater::Environment environment;
  environment.loop = &loop;
  environment.transport = std::move(transport);
  environment.preferences = root / "updates.json";
  environment.downloads = root / "Updates";
  environment.installation = installed;
  environment.wallClock = [&loop] { return loop.clock().now(); };
  environment.freeSpace = freeSpace;
  environment.background = [](std::function<void()> task) { task(); };
  environment.relaunch = [relaunches](const Installation&, const std::string&) {
    if (relaunches) ++*relaunches;
  };
  return environment;
}

}  // namespace valtric::companion::update::testing
