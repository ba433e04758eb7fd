// The updater: checks the feed on a schedule and when asked, downloads a newer release to a
// private folder, checks its length and signature, unpacks it with every path checked, and, once
// the companion may relaunch, puts it in place of the program's files and relaunches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/run_loop.hpp"
#include "companion/update/appcast.hpp"
#include "companion/update/update_preferences.hpp"
#include "companion/update/update_settings.hpp"
#include "companion/update/update_transport.hpp"

namespace valtric::companion::update {

class ArchiveFile;
class Installation;

// What the updater tells the person; the companion's windows implement it.
class UpdaterUser {
 public:
  struct Offer {
    std::string version;  // the new version as shown
    std::string current;  // the running one
    std::string notes;    // the release notes (HTML); empty when there are none
    bool ready = false;   // downloaded and checked already
  };

  virtual ~UpdaterUser() = default;
  virtual void found(const Offer& offer) = 0;
  // Downloading: `received` of `total` bytes; then checking and unpacking, with `received` equal
  // to `total`.
  virtual void progress(std::uint64_t received, std::uint64_t total) = 0;
  virtual void upToDate(const std::string& current) = 0;
  // One sentence; nothing was installed.
  virtual void failed(const std::string& sentence) = 0;
  // Ready, but the companion may not relaunch now; the offer comes again when it may.
  virtual void waiting() = 0;
};

class Updater {
 public:
  static constexpr double startDelay = 5;     // seconds after start before a due check
  static constexpr double relaunchRetry = 1;  // seconds between the questions of a waiting update
  static constexpr std::size_t feedLimit = 4 << 20;
  static constexpr std::size_t notesLimit = 1 << 20;
  static constexpr const char* archiveName = "update.zip";

  enum class Phase { idle, checking, offered, downloading, unpacking, ready, waiting, installing };

  struct Environment {
    base::RunLoop* loop = nullptr;
    std::unique_ptr<Transport> transport;
    std::filesystem::path preferences;   // the file of the person's choices
    std::filesystem::path downloads;     // where the private folders of downloads are made
    std::filesystem::path installation;  // the folder of the program's files
    std::function<double()> wallClock;   // seconds since 1970
    std::function<std::uint64_t(const std::filesystem::path&)> freeSpace;
    // Runs a task off the main thread (checking and unpacking an archive).
    std::function<void(std::function<void()>)> background;
    // Makes the new program start once this process has ended.
    std::function<void(const Installation&, const std::string& programName)> relaunch;
    std::function<void(const std::string&)> log;
  };

  // The companion's part: whether it may relaunch now, and its quitting.
  struct Delegate {
    std::function<bool()> mayRelaunch;
    std::function<void()> quit;
  };

  Updater(UpdateSettings settings, Environment environment);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Reads the person's choices, removes what an earlier update left, and arms the schedule.
  void start(UpdaterUser& user, Delegate delegate);

  // "Check for Updates…": checks now and tells the person the result.
  void checkForUpdates();
  // "Install and Relaunch" on the offer.
  void install();
  // The offer or the note was closed.
  void later();
  // Stops a download in progress, or drops it while it is being checked.
  void cancel();

  bool automaticallyChecks() const { return preferences_.automaticChecks; }
  void setAutomaticallyChecks(bool on);
  bool automaticallyDownloads() const { return preferences_.automaticDownloads; }
  void setAutomaticallyDownloads(bool on);
  double checkInterval() const { return preferences_.checkInterval; }

  Phase phase() const { return phase_; }
  const std::optional<AppcastItem>& offered() const { return item_; }

 private:
  struct Unpacked;
  void arm(double atLeast);
  void check(bool asked);
  void checked(Transport::Fetched fetched, bool asked, double began);
  void offer(bool asked);
  void download(bool asked);
  void downloaded(std::optional<TransferFailure> failure, bool asked);
  void unpacked(const std::optional<std::string>& failure, bool asked);
  void relaunchOrWait();
  void askAgain();
  void fail(std::string_view sentence, bool tell);
  void discard();
  void save();
  UpdaterUser::Offer offerOf(bool ready) const;
  void log(const std::string& text) const;

  UpdateSettings settings_;
  Environment env_;
  UpdaterUser* user_ = nullptr;
  Delegate delegate_;
  UpdatePreferences preferences_;
  Phase phase_ = Phase::idle;
  std::optional<AppcastItem> item_;
  std::string notes_;
  std::filesystem::path folder_;   // the private folder of the download
  std::filesystem::path release_;  // the unpacked release in it
  std::unique_ptr<ArchiveFile> file_;
  bool cancelled_ = false;
  base::RunLoop::Id schedule_ = 0;
  base::RunLoop::Id retry_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace valtric::companion::update
