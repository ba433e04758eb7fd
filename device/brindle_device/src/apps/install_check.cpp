#include "apps/install_check.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "apps/install_estimates.hpp"
#include "core/pelorus_error.hpp"
#include "core/utf8.hpp"
#include "frame/operation_failure.hpp"
#include "plist/codec.hpp"

namespace brindle_device::apps {

using namespace frame;

namespace {

constexpr std::string_view kPayload = "Payload/";
constexpr std::string_view kInfoPlist = "Info.plist";
constexpr std::string_view kBundleKey = "CFBundleIdentifier";

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ZipDiscard>;
using Entry = std::unique_ptr<zip_file_t, int (*)(zip_file_t*)>;

struct Candidate {
  std::string name;
  zip_uint64_t index = 0;
  std::uint64_t declared = 0;
};

// Why the file is no app's .ipa: the reason, to be put behind the path.
class NotAnIpa {
 public:
  explicit NotAnIpa(std::string reason) : reason(std::move(reason)) {}
  std::string reason;
};

std::string trimmed(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

std::size_t parts(std::string_view name) {
  return 1 + static_cast<std::size_t>(std::count(name.begin(), name.end(), '/'));
}

Archive opened(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    throw OperationFailure(path + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")");
  }
  int code = 0;
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!archive) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    NotAnIpa why(zip_error_strerror(&error));
    zip_error_fini(&error);
    throw why;
  }
  return Archive(archive);
}

// What the walk over the central directory found.
struct Scan {
  std::optional<std::string> app;
  std::uint64_t total = 0;
  std::vector<Candidate> candidates;
};

void note_payload(Scan& scan, std::string_view name) {
  if (!name.starts_with(kPayload)) return;
  std::string_view folder = name.substr(kPayload.size());
  folder = folder.substr(0, folder.find('/'));
  const bool app = folder.ends_with(".app");
  if (folder.starts_with(".") && !app && !folder.ends_with(".bundle")) return;
  if (app && (!scan.app || *scan.app == folder)) {
    scan.app = std::string(folder);
    return;
  }
  const std::string beside = scan.app ? " beside " + *scan.app : "";
  throw NotAnIpa("Payload/" + std::string(folder) + beside + ": it holds one app (.app) and nothing else");
}

Scan scanned(zip_t* archive) {
  Scan scan;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0) throw NotAnIpa(zip_strerror(archive));
    if (!(stat.valid & ZIP_STAT_NAME) || !pelorus::valid_utf8(std::string_view(stat.name)))
      throw NotAnIpa("a name in it isn't UTF-8");
    const std::string name = trimmed(stat.name);
    const std::uint64_t declared = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    scan.total = declared > std::numeric_limits<std::uint64_t>::max() - scan.total
                     ? std::numeric_limits<std::uint64_t>::max()
                     : scan.total + declared;
    if (std::string_view(name).ends_with(kInfoPlist) && parts(name) == 3)
      scan.candidates.push_back({name, index, declared});
    note_payload(scan, name);
  }
  return scan;
}

NotAnIpa too_long(const Candidate& candidate, const IpaLimits& limits) {
  return NotAnIpa(candidate.name + " is more than " + std::to_string(limits.info_plist / 1024) + " KB");
}

// At most one byte more than the limit of the entry's unpacked bytes.
pelorus::Bytes read_entry(zip_t* archive, const Candidate& candidate, const IpaLimits& limits) {
  Entry entry(zip_fopen_index(archive, candidate.index, 0), zip_fclose);
  if (!entry) throw NotAnIpa(zip_strerror(archive));
  pelorus::Bytes data;
  const std::uint64_t most = limits.info_plist + 1;
  std::uint8_t buffer[64 * 1024];
  while (data.size() < most) {
    const zip_uint64_t want = std::min<std::uint64_t>(sizeof buffer, most - data.size());
    const zip_int64_t got = zip_fread(entry.get(), buffer, want);
    if (got < 0) throw NotAnIpa(zip_file_strerror(entry.get()));
    if (got == 0) break;
    data.insert(data.end(), buffer, buffer + got);
  }
  if (data.size() > limits.info_plist) throw too_long(candidate, limits);
  return data;
}

std::optional<std::string> bundle_of(const pelorus::plist::Value& value) {
  const pelorus::plist::Dictionary* dictionary = value.as_dictionary();
  const std::string* bundle = dictionary ? dictionary->get_string(kBundleKey) : nullptr;
  if (!bundle) return std::nullopt;
  return *bundle;
}

std::string bundle_named(zip_t* archive, const Scan& scan, const IpaLimits& limits) {
  const std::string expected = std::string(kPayload) + *scan.app + "/" + std::string(kInfoPlist);
  for (const Candidate& candidate : scan.candidates) {
    if (candidate.declared > limits.info_plist) throw too_long(candidate, limits);
    const pelorus::Bytes data = read_entry(archive, candidate, limits);
    std::optional<pelorus::plist::Value> value;
    try {
      value = pelorus::plist::from_bytes(data);
    } catch (const pelorus::plist::Error& e) {
      throw NotAnIpa(candidate.name + " isn't a plist: " + e.what());
    }
    const std::optional<std::string> bundle = bundle_of(*value);
    if (!bundle) continue;
    if (candidate.name == expected) return *bundle;
    throw NotAnIpa(expected + " is where the app's Info.plist would be looked for");
  }
  throw NotAnIpa("no Info.plist where the app's is looked for says a bundle identifier");
}

std::string ipa_within(zip_t* archive, const IpaLimits& limits) {
  const Scan scan = scanned(archive);
  if (!scan.app) throw NotAnIpa("no Payload/<name>.app in it");
  if (scan.total > limits.unpacked)
    throw NotAnIpa("it says it unpacks to " + std::to_string(scan.total / kMiB) + " MB, more than " +
                   std::to_string(limits.unpacked / kMiB) + " MB");
  return bundle_named(archive, scan, limits);
}

}  // namespace

std::string ipa_checked(const std::string& path, const IpaLimits& limits) {
  try {
    const Archive archive = opened(path);
    return ipa_within(archive.get(), limits);
  } catch (const NotAnIpa& why) {
    throw OperationFailure(path + " isn't an app's .ipa: " + why.reason);
  }
}

std::optional<std::string> app_bundle(const std::string& folder) {
  const IpaLimits limits;
  std::ifstream file(std::filesystem::path(folder) / kInfoPlist, std::ios::binary);
  if (!file) return std::nullopt;
  pelorus::Bytes data(limits.info_plist + 1);
  file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  const auto got = static_cast<std::size_t>(file.gcount());
  if (got > limits.info_plist) return std::nullopt;
  data.resize(got);
  try {
    return bundle_of(pelorus::plist::from_bytes(data));
  } catch (const pelorus::plist::Error&) {
    return std::nullopt;
  }
}

PackageCheck package_checked(const std::string& path) {
  std::error_code ec;
  const bool folder = std::filesystem::is_directory(path, ec);
  PackageCheck check;
  check.bundle = folder ? app_bundle(path) : std::optional<std::string>(ipa_checked(path));
  const Estimates estimates = install_given(path);
  check.megabytes = estimates.megabytes;
  check.seconds = estimates.seconds;
  return check;
}

}  // namespace brindle_device::apps
