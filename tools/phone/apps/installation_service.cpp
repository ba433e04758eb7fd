// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/apps/installation_service.hpp"

#include <unistd.h>
#include <zip.h>

#include <algorithm>

#include "connection/pelorus.hpp"
#include "core/pelorus_error.hpp"
#include "plist/codec.hpp"
#include "tools/phone/afc/rsd_checkin.hpp"
#include "tools/phone/apps/app_service.hpp"

namespace tools::phone::apps {

namespace {
using pelorus::plist::Array;
using pelorus::plist::Dictionary;
using pelorus::plist::Value;
using xpc::Refused;

constexpr const char* kStaging = "PublicStaging/";
// 1 MiB, the limit for an Info.plist from an archive and from an app folder alike.
constexpr std::size_t kMaxInfoPlist = 1 << 20;
// The apps of the phone's maker come with it; every other app is the user's.
constexpr const char* kSystemPrefix = "com.apple.";

// A package that can't be installed: the device's error name and its description.
struct NotInstalled {
  // Sent to the Mac as "Error".
  std::string error;
  // Sent as "ErrorDescription" and written to the log.
  std::string description;
};

// Returns only a dictionary that has a string under "CFBundleIdentifier", so callers dereference
// that entry without a check of their own. `where` names the file in the error text.
Dictionary readInfo(pelorus::ByteView bytes, const std::string& where) {
  Value value;
  try {
    value = pelorus::plist::from_bytes(bytes);
  } catch (const pelorus::plist::Error& e) {
    throw NotInstalled{"ApplicationVerificationFailed", where + " isn't a property list: " + e.what()};
  }
  if (!value.as_dictionary() || !value.as_dictionary()->get_string("CFBundleIdentifier"))
    throw NotInstalled{"ApplicationVerificationFailed", where + " names no CFBundleIdentifier"};
  return *value.as_dictionary();
}

// A bundle identifier is a name the phone files the app under: letters, digits, "-" and ".".
void checkBundle(const std::string& bundle) {
  // The identifier becomes part of a file name under the applications folder, so it must stay a
  // single path component. "a/b" fails for its slash and "..x" for its leading dot, while "a.b"
  // passes.
  const bool plain =
      !bundle.empty() && bundle.size() <= 255 && bundle.front() != '.' &&
      bundle.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.") == std::string::npos;
  if (!plain) throw NotInstalled{"InvalidBundleIdentifier", "\"" + bundle + "\" is no bundle identifier"};
}

// The Info.plist of the archive's one app, read from the open file `fd` (Payload/<name>.app/Info.plist).
Dictionary archiveInfo(int fd) {
  int code = 0;
  // libzip takes over the descriptor it is given and closes it with the archive. It gets a
  // duplicate so that the caller's `fd` stays open and owned by the caller.
  const int own = ::dup(fd);
  zip_t* archive = own < 0 ? nullptr : zip_fdopen(own, ZIP_RDONLY, &code);
  if (!archive) {
    // When zip_fdopen fails, the duplicate hasn't been taken over and has to be closed here.
    if (own >= 0) ::close(own);
    throw NotInstalled{"PackageExtractionFailed", "the package is no ZIP archive"};
  }
  std::optional<Dictionary> info;
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  // Stops at the first entry that fits, so the archive's own order decides if there are several.
  for (zip_int64_t i = 0; i < entries && !info; ++i) {
    const std::string name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    // The count of slashes keeps out bundles nested in the app: "Payload/A.app/Info.plist" has
    // two, "Payload/A.app/PlugIns/B.app/Info.plist" has four.
    const bool appInfo = name.rfind("Payload/", 0) == 0 && name.size() > 20 &&
                         name.compare(name.size() - 15, 15, ".app/Info.plist") == 0 &&
                         std::count(name.begin(), name.end(), '/') == 2;
    zip_stat_t st;
    if (!appInfo || zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0) continue;
    // The size comes from the archive's directory and is tested before the buffer of that size is
    // made.
    if (st.size > kMaxInfoPlist) {
      zip_discard(archive);
      throw NotInstalled{"ApplicationVerificationFailed", name + " is too large"};
    }
    zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
    pelorus::Bytes bytes(st.size);
    // An entry that can't be opened counts as -1 bytes read. It then fails the comparison below
    // just as a short read does, after the file handle is closed.
    const zip_int64_t read = file ? zip_fread(file, bytes.data(), bytes.size()) : -1;
    if (file) zip_fclose(file);
    if (read != zip_int64_t(bytes.size())) {
      zip_discard(archive);
      throw NotInstalled{"PackageExtractionFailed", name + " can't be read"};
    }
    try {
      info = readInfo(bytes, name);
    } catch (...) {
      // The archive is a plain C handle that nothing frees by itself, so each way out of this
      // function has to discard it. Discarding also drops changes, of which a read-only archive
      // has none.
      zip_discard(archive);
      throw;
    }
  }
  zip_discard(archive);
  if (!info) throw NotInstalled{"PackageInspectionFailed", "no Payload/<name>.app/Info.plist in the package"};
  return *info;
}

// The staged package's name, one component under "PublicStaging".
std::string stagedName(const std::string& path) {
  // rfind with position 0 tests for a prefix. "PublicStaging/pelorus.ipa" gives "pelorus.ipa",
  // while "PublicStaging/../../x" leaves "../../x", which is refused for its slashes.
  if (path.rfind(kStaging, 0) != 0) throw Refused("PackagePath", "not under \"PublicStaging/\"");
  const std::string name = path.substr(std::string(kStaging).size());
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    throw Refused("PackagePath", "not one name under \"PublicStaging/\"");
  return name;
}

// Looks only at the last entry, which must have this key and a string value; the entries before it
// are accepted unseen. The test for an empty dictionary must come first, because end() - 1 needs
// an entry. Callers then dereference get_string(key) directly.
void checkOptions(const Dictionary& options, const char* key, const std::string& at) {
  if (options.empty() || (options.end() - 1)->first != key)
    throw Refused(at, std::string("not ending with \"") + key + "\"");
  if (!(options.end() - 1)->second.as_string()) throw Refused(xpc::field_path(at, key), "not a string");
}
}  // namespace

InstallationService::InstallationService(std::shared_ptr<screen::PhoneScreen> screen,
                                         std::shared_ptr<MediaFolder> media, std::filesystem::path applications,
                                         Log log)
    : screen_(std::move(screen)), media_(std::move(media)), applications_(std::move(applications)), log_(log) {
  // Does nothing when the folder exists and throws when it can't be made. Packages already in the
  // folder aren't read, so `installed_` starts empty.
  std::filesystem::create_directories(applications_);
}

// Gathers the apps from two sources, the phone's screen and the packages installed through this
// service, and keeps those that match both the type and the identifiers asked for. Any field out
// of place throws Refused before an app is looked at.
Dictionary InstallationService::lookup(const Dictionary& request) {
  xpc::expect_plist_keys(request, {"Command", "ClientOptions"}, "");
  const Dictionary* options = request.get_dictionary("ClientOptions");
  if (!options) throw Refused("ClientOptions", "not a dictionary");
  const std::string& type = xpc::plist_text(*options, "ApplicationType", "ClientOptions");
  if (type != "Any" && type != "User" && type != "System")
    throw Refused("ClientOptions.ApplicationType", "none of \"Any\", \"User\" and \"System\"");
  // Left unset when the request has no "BundleIDs", which means every app. An empty array sets it
  // to an empty list, which matches none.
  std::optional<std::vector<std::string>> wanted;
  if (options->contains("BundleIDs")) {
    xpc::expect_plist_keys(*options, {"ApplicationType", "BundleIDs"}, "ClientOptions");
    const Array* ids = options->get_array("BundleIDs");
    if (!ids) throw Refused("ClientOptions.BundleIDs", "not an array");
    wanted.emplace();
    for (const Value& id : *ids) {
      if (!id.as_string()) throw Refused("ClientOptions.BundleIDs", "holds a value that isn't a string");
      wanted->push_back(*id.as_string());
    }
  } else {
    xpc::expect_plist_keys(*options, {"ApplicationType"}, "ClientOptions");
  }
  const auto asked = [&](const std::string& bundle) {
    return !wanted || std::find(wanted->begin(), wanted->end(), bundle) != wanted->end();
  };
  Dictionary result;
  for (const screen::KnownApp& app : screen_->apps()) {
    // "com.apple.x" is "System" and "org.x" is "User"; the prefix alone decides.
    const char* kind = app.bundleIdentifier.rfind(kSystemPrefix, 0) == 0 ? "System" : "User";
    if (asked(app.bundleIdentifier) && (type == "Any" || type == kind))
      result.insert(app.bundleIdentifier, Dictionary{{"CFBundleIdentifier", app.bundleIdentifier},
                                                     {"CFBundleName", app.name},
                                                     {"ApplicationType", kind},
                                                     {"Path", AppService::bundlePath(app)}});
  }
  // Installed packages are listed as "User", so a request for "System" skips them. An app already
  // taken from the screen's list isn't replaced by its installed entry.
  if (type != "System")
    for (const auto& [bundle, app] : installed_)
      if (asked(bundle) && !result.contains(bundle))
        result.insert(bundle, Dictionary{{"CFBundleIdentifier", bundle},
                                         {"CFBundleName", app.name},
                                         {"ApplicationType", "User"},
                                         {"Path", app.path.string()}});
  return Dictionary{{"LookupResult", result}, {"Status", "Complete"}};
}

// Moves a staged package to its final place and records it. Both ways of installing end here, with
// ".ipa" for an archive and ".app" for a folder. When the move fails, the earlier install is put
// back and `installed_` stays as it was.
void InstallationService::keep(const std::string& staged, const std::string& bundle, const std::string& name,
                               const char* extension) {
  // Must come before the paths are built, since the identifier is part of them.
  checkBundle(bundle);
  // "a.b" with ".ipa" becomes "a.b.ipa", and the copy moved aside becomes "a.b.ipa.earlier".
  const std::filesystem::path target = applications_ / (bundle + extension);
  // An earlier install stays until the new one is in its place.
  const std::filesystem::path earlier = applications_ / (bundle + extension + ".earlier");
  std::error_code ignored;
  // Clears what an interrupted replacement may have left, so that the rename below finds the name
  // free.
  std::filesystem::remove_all(earlier, ignored);
  // Asks the disk and not `installed_`, so a package from an earlier run is replaced too.
  // symlink_status doesn't follow links, so even a dangling link counts as present and is moved
  // aside.
  const bool replacing = std::filesystem::exists(std::filesystem::symlink_status(target));
  std::error_code moved;
  // Without an earlier install the rename is skipped, and `moved` stays clear.
  if (replacing) std::filesystem::rename(target, earlier, moved);
  if (moved)
    throw NotInstalled{"InstallFailed", "the installed " + bundle + " can't be moved aside: " + moved.message()};
  try {
    media_->moveOut(staged, target);
  } catch (const MediaError& e) {
    // The result of putting it back is ignored, because the error to report is the one that
    // stopped the move.
    if (replacing) std::filesystem::rename(earlier, target, ignored);
    throw NotInstalled{"InstallFailed", e.what()};
  }
  std::filesystem::remove_all(earlier, ignored);
  // Reached only once the package is in place. A repeated install overwrites the entry for that
  // identifier.
  installed_[bundle] = {name, target};
}

// Installs only when the identifier inside the archive is exactly the one the request names. That
// is checked while the package is still staged, so a mismatch moves nothing.
std::string InstallationService::installArchive(const std::string& staged, const std::string& bundle) {
  UniqueFd fd;
  try {
    fd = media_->open(staged, 1);
  } catch (const MediaError& e) {
    throw NotInstalled{"PackageNotFound", e.what()};
  }
  const Dictionary info = archiveInfo(fd.get());
  const std::string& inside = *info.get_string("CFBundleIdentifier");
  if (inside != bundle)
    throw NotInstalled{"ApplicationVerificationFailed",
                       "the package holds \"" + inside + "\", not the \"" + bundle + "\" asked for"};
  const std::string* name = info.get_string("CFBundleName");
  keep(staged, bundle, name ? *name : bundle, ".ipa");
  return bundle;
}

// The request gives no identifier for an app folder, so the one in the folder's own Info.plist is
// used.
std::string InstallationService::installFolder(const std::string& staged) {
  pelorus::Bytes bytes;
  try {
    UniqueFd fd = media_->open(staged + "/Info.plist", 1);
    // One byte more than the limit, so that too large a file shows: 1,048,576 bytes pass, while a
    // longer file can fill the buffer and be refused.
    bytes.resize(kMaxInfoPlist + 1);
    const ssize_t n = ::read(fd.get(), bytes.data(), bytes.size());
    // Thrown as a MediaError so that the handler below reports it in the same way as a failed
    // open.
    if (n < 0 || std::size_t(n) > kMaxInfoPlist) throw MediaError(MediaFolder::kInvalidArg, "Info.plist too large");
    bytes.resize(std::size_t(n));
  } catch (const MediaError& e) {
    throw NotInstalled{"PackageInspectionFailed", std::string("the app folder's Info.plist: ") + e.what()};
  }
  const Dictionary info = readInfo(bytes, "Info.plist");
  const std::string bundle = *info.get_string("CFBundleIdentifier");
  const std::string* name = info.get_string("CFBundleName");
  keep(staged, bundle, name ? *name : bundle, ".app");
  return bundle;
}

// "Install" takes an archive and "Upgrade" an app folder, each with its own last option. Every
// check runs before anything is moved.
std::string InstallationService::install(const Dictionary& request) {
  xpc::expect_plist_keys(request, {"Command", "ClientOptions", "PackagePath"}, "");
  // serve() has already read "Command" as text, so it can be dereferenced here.
  const bool archive = *request.get_string("Command") == "Install";
  const Dictionary* options = request.get_dictionary("ClientOptions");
  if (!options) throw Refused("ClientOptions", "not a dictionary");
  const std::string staged = xpc::plist_text(request, "PackagePath", "");
  const std::string name = stagedName(staged);
  if (archive) {
    checkOptions(*options, "CFBundleIdentifier", "ClientOptions");
    if (name != "pelorus.ipa") throw NotInstalled{"UnsupportedPackage", "only app archives install on this phone"};
    return installArchive(staged, *options->get_string("CFBundleIdentifier"));
  }
  checkOptions(*options, "PackageType", "ClientOptions");
  if (*options->get_string("PackageType") != "Developer")
    throw Refused("ClientOptions.PackageType", "not \"Developer\"");
  // For a path the media folder can't describe, info() may throw a MediaError, which serve() also
  // answers as "PackageNotFound".
  if (media_->info(staged).kind != "S_IFDIR") throw NotInstalled{"PackageNotFound", staged + " is no app folder"};
  return installFolder(staged);
}

// Handles one request at a time until the Mac hangs up. A request that is refused or fails is
// logged and answered, and the loop goes on; an error in reading a frame ends the connection
// instead.
asio::awaitable<void> InstallationService::serve(pelorus::ReadWritePtr stream) {
  co_await afc::answer_strict_checkin(*stream, std::string());
  for (;;) {
    Dictionary request;
    try {
      request = co_await afc::read_xml_frame(*stream);
    } catch (const pelorus::PelorusError& e) {
      if (e.kind() == pelorus::PelorusError::Kind::Socket) co_return;  // the Mac is done
      throw;
    }
    // Declared outside the try block because the handlers fill it as well. C++ allows no co_await
    // inside a handler, so all answers are written after the block.
    std::vector<Dictionary> answers;
    try {
      const std::string& command = xpc::plist_text(request, "Command", "");
      if (command == "Lookup") {
        answers.push_back(lookup(request));
      } else if (command == "Install" || command == "Upgrade") {
        const std::string bundle = install(request);
        log_("installed " + bundle);
        // Both progress answers are made after install() has returned, so a failed install sends
        // only its error and never a 50 percent first.
        answers = {Dictionary{{"PercentComplete", 50}, {"Status", "InstallingApplication"}},
                   Dictionary{{"PercentComplete", 100}, {"Status", "Complete"}}};
      } else {
        throw Refused("Command", "none of \"Lookup\", \"Install\" and \"Upgrade\"");
      }
    } catch (const Refused& refused) {
      log_(std::string("installation refused a request: ") + refused.what());
      answers = {Dictionary{{"Error", "InvalidRequest"}, {"ErrorDescription", refused.what()}}};
    } catch (const NotInstalled& failed) {
      log_("installation failed: " + failed.description);
      answers = {Dictionary{{"Error", failed.error}, {"ErrorDescription", failed.description}}};
    } catch (const MediaError& e) {
      log_(std::string("installation failed: ") + e.what());
      answers = {Dictionary{{"Error", "PackageNotFound"}, {"ErrorDescription", e.what()}}};
    }
    for (const Dictionary& answer : answers)
      co_await pelorus::write_all_flush(*stream, pelorus::encode_plist_frame(answer));
  }
}

}  // namespace tools::phone::apps
