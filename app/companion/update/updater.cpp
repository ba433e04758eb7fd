/*
 * Runs an update as a state machine on the main thread: the phase decides which calls have an
 * effect, and the callback of each asynchronous step starts the next. A check leads to an offer, a
 * download, a verification and unpacking in the background, and then the replacement and relaunch.
 * The `asked` flag travels along and decides whether progress and refusals are shown or only
 * logged. start() has to come first, because it sets the user object that later steps call without
 * a null check.
 */
#include "companion/update/updater.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "base/failure.hpp"
#include "companion/update/archive_file.hpp"
#include "companion/update/archive_signature.hpp"
#include "companion/update/archive_unpack.hpp"
#include "companion/update/bundle_information.hpp"
#include "companion/update/installation.hpp"
#include "companion/update/update_texts.hpp"
#include "companion/update/version_order.hpp"

namespace valtric::companion::update {

namespace {

constexpr const char* unpackedName = "unpacked";

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, " (%.3f s)", value);
  return text;
}

// The unpacked release checked: the program is there, and its version is newer than this one.
void checkRelease(const std::filesystem::path& release, const UpdateSettings& settings) {
  const auto information = BundleInformation::read(release);
  struct stat program {};
  // lstat does not follow links, so a symbolic link under the program's name is refused; 0100 is
  // the owner's execute bit.
  if (!information || ::lstat((release / settings.programName).c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & 0100) == 0)
    throw base::Failure(std::string(UpdateTexts::notTheApp));
  // This compares the version inside the unpacked release, not the one the feed announced. Equal
  // versions compare as 0 and are refused too.
  if (compareVersions(information->version, settings.currentVersion) <= 0)
    throw base::Failure(std::string(UpdateTexts::downgrade));
}

}  // namespace

Updater::Updater(UpdateSettings settings, Environment environment)
    : settings_(std::move(settings)), env_(std::move(environment)) {}

Updater::~Updater() {
  *alive_ = false;
  if (schedule_) env_.loop->cancel(schedule_);
  if (retry_) env_.loop->cancel(retry_);
  // The transport was handed a reference to the archive file, so it goes before discard() destroys
  // that file.
  env_.transport.reset();
  discard();
}

void Updater::start(UpdaterUser& user, Delegate delegate) {
  user_ = &user;
  delegate_ = std::move(delegate);
  preferences_ = UpdatePreferences::load(env_.preferences);
  Installation(env_.installation).removeLeftovers();
  removePrivateFolders(env_.downloads);
  arm(startDelay);
}

void Updater::arm(double atLeast) {
  // Cancelling the old timer first keeps at most one check scheduled, and leaves none when
  // automatic checks are off.
  if (schedule_) env_.loop->cancel(schedule_);
  schedule_ = 0;
  if (!preferences_.automaticChecks) return;
  const double interval = preferences_.checkInterval;
  // With a daily interval, a check 20 hours ago gives 14400 seconds, and one 30 hours ago gives
  // -21600, which becomes `atLeast`. A last check that lies 48 hours ahead gives 72 hours, cut to
  // 24.
  double delay = preferences_.lastCheck ? *preferences_.lastCheck + interval - env_.wallClock() : 0;
  // A clock set back does not put the next check off by more than one interval.
  delay = std::max(std::min(delay, interval), atLeast);
  // The callback may outlive the updater. It holds only a weak pointer, which can no longer be
  // locked once the updater's members are gone.
  std::weak_ptr<bool> alive = alive_;
  schedule_ = env_.loop->addTimer(delay, [this, alive] {
    if (!alive.lock()) return;
    // The timer has fired, so its id is forgotten before arm() could cancel it.
    schedule_ = 0;
    // An offer the person has not answered yet is not checked again behind it.
    if (phase_ == Phase::idle) {
      check(false);
    } else {
      arm(preferences_.checkInterval);
    }
  });
}

void Updater::checkForUpdates() { check(true); }

void Updater::check(bool asked) {
  switch (phase_) {
    case Phase::checking:
    case Phase::downloading:
    case Phase::unpacking:
    case Phase::installing:
      return;
    // A finished download is shown again rather than fetched anew; an unanswered offer, by
    // contrast, is replaced by a new check.
    case Phase::ready:
      if (asked) user_->found(offerOf(true));
      return;
    case Phase::waiting:
      if (asked) user_->waiting();
      return;
    case Phase::idle:
    case Phase::offered:
      break;
  }
  if (settings_.feedURL.empty()) return fail(UpdateTexts::noFeed, asked);
  if (!validPublicKey(settings_.publicKey)) return fail(UpdateTexts::badKey, asked);
  phase_ = Phase::checking;
  // Durations come from the loop's clock, while the last check is kept in wall-clock time because
  // it has to survive a restart.
  const double began = env_.loop->clock().now();
  std::weak_ptr<bool> alive = alive_;
  env_.transport->fetch(settings_.feedURL, feedLimit, [this, alive, asked, began](Transport::Fetched fetched) {
    if (alive.lock()) checked(std::move(fetched), asked, began);
  });
}

void Updater::checked(Transport::Fetched fetched, bool asked, double began) {
  // The time is stored before the answer is examined, so a failed check counts as well and the
  // next automatic one waits about a full interval.
  preferences_.lastCheck = env_.wallClock();
  save();
  arm(0);
  const std::string took = seconds(env_.loop->clock().now() - began);
  if (auto* failure = std::get_if<TransferFailure>(&fetched)) {
    log(std::string(UpdateTexts::logChecked) + std::string(sentence(*failure)) + took);
    return fail(sentence(*failure), asked);
  }
  std::optional<AppcastItem> item;
  try {
    item = Appcast::newest(Appcast::parse(std::get<std::string>(fetched)), settings_.currentVersion,
                           settings_.systemVersion);
  } catch (const base::Failure& failure) {
    log(std::string(UpdateTexts::logChecked) + failure.message() + took);
    return fail(failure.message(), asked);
  }
  if (!item) {
    log(std::string(UpdateTexts::logChecked) + "up to date" + took);
    phase_ = Phase::idle;
    item_.reset();
    if (asked) user_->upToDate(settings_.currentVersion);
    return;
  }
  log(std::string(UpdateTexts::logChecked) + item->shortVersion + " (" + item->version + ") found" + took);
  // download() and downloaded() dereference the length and signature unchecked, so an item lacking
  // either must not get into `item_`.
  if (!item->enclosure->length) return fail(UpdateTexts::feedUnreadable, asked);
  if (!item->enclosure->signature || item->enclosure->signature->empty()) return fail(UpdateTexts::unsigned_, asked);
  if (!secureAddress(item->enclosure->url)) return fail(UpdateTexts::insecure, asked);
  item_ = std::move(item);
  notes_.clear();
  // The phase stays at checking while the notes are fetched, so a further check is ignored until
  // the offer is made.
  if (!item_->releaseNotesLink || !secureAddress(*item_->releaseNotesLink)) return offer(asked);
  std::weak_ptr<bool> alive = alive_;
  env_.transport->fetch(*item_->releaseNotesLink, notesLimit, [this, alive, asked](Transport::Fetched notes) {
    if (!alive.lock()) return;
    // Notes that cannot be fetched leave the offer without them.
    if (auto* text = std::get_if<std::string>(&notes)) notes_ = std::move(*text);
    offer(asked);
  });
}

void Updater::offer(bool asked) {
  // An automatic download needs an unasked check, the person's choice and an installed copy. If
  // one of these is missing, the offer is shown instead.
  if (!asked && preferences_.automaticDownloads && Installation(env_.installation).installed()) return download(false);
  phase_ = Phase::offered;
  user_->found(offerOf(false));
}

void Updater::install() {
  // A ready update skips the download. The default branch makes a repeated press during a download
  // or installation harmless.
  switch (phase_) {
    case Phase::offered:
      if (!Installation(env_.installation).installed()) return fail(UpdateTexts::notInstalled, true);
      return download(true);
    case Phase::ready:
      return relaunchOrWait();
    default:
      return;
  }
}

void Updater::later() {
  // Only an unstarted offer is dropped; a ready update keeps its phase and its files, and the next
  // asked check shows it again.
  if (phase_ != Phase::offered) return;
  phase_ = Phase::idle;
  item_.reset();
}

void Updater::cancel() {
  // The phase is not changed here: the transport answers `cancelled`, and downloaded() then cleans
  // up and returns to idle.
  if (phase_ == Phase::downloading) env_.transport->cancel();
  // The check of the archive runs to its end; its result is dropped.
  if (phase_ == Phase::unpacking) cancelled_ = true;
}

void Updater::download(bool asked) {
  // Removes the folder of an earlier attempt before its path is overwritten.
  discard();
  const std::uint64_t length = *item_->enclosure->length;
  try {
    folder_ = privateFolder(env_.downloads);
    // Only the archive's own length is compared here; the space for unpacking is measured after
    // the download and passed to unpackArchive().
    if (env_.freeSpace(folder_) < length) return fail(UpdateTexts::diskFull, asked);
    file_ = std::make_unique<ArchiveFile>(folder_ / archiveName);
  } catch (const std::exception& error) {
    log(error.what());
    return fail(UpdateTexts::writeFailed, asked);
  }
  phase_ = Phase::downloading;
  if (asked) user_->progress(0, length);
  std::weak_ptr<bool> alive = alive_;
  auto progress = [this, alive, asked, length](std::uint64_t received) {
    if (alive.lock() && asked) user_->progress(received, length);
  };
  env_.transport->download(item_->enclosure->url, length, *file_, progress,
                           [this, alive, asked](std::optional<TransferFailure> failure) {
                             if (alive.lock()) downloaded(failure, asked);
                           });
}

void Updater::downloaded(std::optional<TransferFailure> failure, bool asked) {
  // The file object goes before the background task opens the archive by its path.
  file_.reset();
  if (failure == TransferFailure::cancelled) {
    discard();
    phase_ = Phase::idle;
    return;
  }
  if (failure) return fail(sentence(*failure), asked);
  phase_ = Phase::unpacking;
  const auto& enclosure = *item_->enclosure;
  if (asked) user_->progress(*enclosure.length, *enclosure.length);
  // The task runs off the main thread, so it gets copies and leaves the updater's members alone.
  // The loop is captured separately so that the result can be posted even when the updater is
  // gone.
  const std::filesystem::path folder = folder_, archive = folder_ / archiveName;
  const std::uint64_t length = *enclosure.length, room = env_.freeSpace(folder_);
  const std::string signature = *enclosure.signature;
  std::weak_ptr<bool> alive = alive_;
  env_.background(
      [this, alive, asked, folder, archive, length, room, signature, settings = settings_, loop = env_.loop] {
        std::optional<std::string> failure;
        std::filesystem::path release;
        try {
          // Length and signature come first, so an archive that fails either is not unpacked.
          verifyArchive(archive, length, signature, settings.publicKey);
          const auto into = folder / unpackedName;
          if (::mkdir(into.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), into.string());
          release = unpackArchive(archive, into, room);
          checkRelease(release, settings);
          std::filesystem::remove(archive);
        } catch (const base::Failure& refusal) {
          failure = refusal.message();
        } catch (const std::exception& error) {
          failure = std::string(UpdateTexts::badArchive) + "\n" + error.what();
        }
        // Back on the main thread, the updater's existence is checked before its members are
        // touched.
        loop->post([this, alive, asked, failure, release] {
          if (!alive.lock()) return;
          release_ = release;
          unpacked(failure, asked);
        });
      });
}

void Updater::unpacked(const std::optional<std::string>& failure, bool asked) {
  // The exchange also clears the flag, which would otherwise drop the next download too. A cancel
  // wins over both success and failure.
  if (std::exchange(cancelled_, false)) {
    discard();
    phase_ = Phase::idle;
    return;
  }
  if (failure) {
    // A cause the person is not told goes to the log only.
    const auto cause = failure->find('\n');
    if (cause != std::string::npos) log(failure->substr(cause + 1));
    // Without a line break `cause` is npos, and the substring is the whole message.
    return fail(failure->substr(0, cause), asked);
  }
  phase_ = Phase::ready;
  log("Update ready: " + item_->shortVersion);
  // Someone who pressed install is not asked again; an update downloaded by itself is first
  // offered.
  if (asked) return relaunchOrWait();
  user_->found(offerOf(true));
}

void Updater::relaunchOrWait() {
  // A delegate without this function counts as consent.
  if (delegate_.mayRelaunch && !delegate_.mayRelaunch()) {
    phase_ = Phase::waiting;
    user_->waiting();
    // The repeating timer is made once and kept if the update has to wait again.
    if (!retry_) {
      std::weak_ptr<bool> alive = alive_;
      retry_ = env_.loop->addTimer(
          relaunchRetry,
          [this, alive] {
            if (alive.lock()) askAgain();
          },
          relaunchRetry);
    }
    return;
  }
  phase_ = Phase::installing;
  const Installation installation(env_.installation);
  try {
    installation.replace(release_);
  } catch (const std::exception& error) {
    log(error.what());
    // Always told, because this point is reached only after the person chose to install.
    return fail(UpdateTexts::cannotReplace, true);
  }
  log(std::string(UpdateTexts::logInstalled) + item_->shortVersion);
  // The release lies inside the private folder, so the folder can go only after the replacement.
  discard();
  try {
    env_.relaunch(installation, settings_.programName);
  } catch (const std::exception& error) {
    // The files are already replaced, so a failed relaunch is only logged and the program still
    // quits.
    log(error.what());
  }
  if (delegate_.quit) delegate_.quit();
}

void Updater::askAgain() {
  if (phase_ != Phase::waiting) return;
  if (delegate_.mayRelaunch && !delegate_.mayRelaunch()) return;
  // Once a relaunch is allowed the questions stop and the update is offered anew; it is not
  // installed until install() is called again.
  env_.loop->cancel(retry_);
  retry_ = 0;
  phase_ = Phase::ready;
  user_->found(offerOf(true));
}

void Updater::setAutomaticallyChecks(bool on) {
  preferences_.automaticChecks = on;
  save();
  // Switching checks on brings an overdue one after five seconds; switching them off makes arm()
  // cancel the timer.
  arm(startDelay);
}

void Updater::setAutomaticallyDownloads(bool on) {
  preferences_.automaticDownloads = on;
  save();
}

void Updater::fail(std::string_view sentence, bool tell) {
  // The stored item and folder are cleared before `sentence` is used, so callers must not pass a
  // view into either.
  discard();
  phase_ = Phase::idle;
  item_.reset();
  log("Update refused: " + std::string(sentence));
  if (tell) user_->failed(std::string(sentence));
}

// May be called repeatedly, also with nothing to clean up. The phase and the item are left to the
// caller, and a folder that cannot be removed is not reported.
void Updater::discard() {
  file_.reset();
  if (retry_) env_.loop->cancel(retry_);
  retry_ = 0;
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  folder_.clear();
  release_.clear();
}

void Updater::save() {
  // A failed save is only logged, and the changed choice stays in effect for this run.
  if (!preferences_.save(env_.preferences)) log("Update preferences could not be saved.");
}

UpdaterUser::Offer Updater::offerOf(bool ready) const {
  // Needs a stored item, so the phases that show an offer must not outlive `item_`.
  return {item_->shortVersion, settings_.currentVersion, notes_, ready};
}

void Updater::log(const std::string& text) const {
  if (env_.log) env_.log(text);
}

}  // namespace valtric::companion::update
