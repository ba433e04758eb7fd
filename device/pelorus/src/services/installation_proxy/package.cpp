#include "services/installation_proxy/package.hpp"

#include <zip.h>

#include <memory>
#include <string_view>
#include <vector>

#include "core/pelorus_error.hpp"
#include "core/utf8.hpp"
#include "plist/codec.hpp"
#include "services/installation_proxy/installation_proxy_error.hpp"

namespace pelorus::services::installation_proxy {
namespace {

struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipClose>;

Zip open_archive(ByteView bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw malformed_package_archive(text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw malformed_package_archive(text);
  }
  zip_error_fini(&error);
  return Zip(archive);
}

std::string entry_name(zip_t* archive, zip_uint64_t index) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  if (!raw) throw malformed_package_archive(zip_strerror(archive));
  std::string name(raw);
  if (!valid_utf8(name)) throw PelorusError(PelorusError::Kind::Utf8Error);
  return name;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

Bytes read_entry(zip_t* archive, zip_uint64_t index) {
  auto io_failure = [] { return PelorusError::socket(std::make_error_code(std::errc::io_error)); };
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive, index, 0), zip_fclose);
  if (!file) throw io_failure();
  Bytes out;
  std::uint8_t buf[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
    if (n < 0) throw io_failure();
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > kMaxInfoPlist) throw PelorusError::plist("Info.plist too large");
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

}  // namespace

std::string PackageType::get_remote_file() const {
  switch (kind) {
    case Kind::CarrierArchive:
      return "pelorus.ipcc";
    case Kind::AppArchive:
      return "pelorus.ipa";
    case Kind::Unrecognized:
      break;
  }
  throw operation_failed("invalid package");
}

PackageType determine_package_type(ByteView bytes) {
  Zip archive = open_archive(bytes);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::string folder;
  for (zip_int64_t i = 0; i < count && folder.empty(); ++i) {
    const std::string name = entry_name(archive.get(), static_cast<zip_uint64_t>(i));
    constexpr std::string_view kPayload = "Payload/";
    if (name.rfind(kPayload, 0) != 0) continue;
    const std::string rest = name.substr(kPayload.size());
    const std::string piece = rest.substr(0, rest.find('/'));
    if (!piece.empty() && (ends_with(piece, ".app") || ends_with(piece, ".bundle"))) folder = piece;
  }
  if (folder.empty()) return {};
  if (ends_with(folder, ".bundle")) return {PackageType::Kind::CarrierArchive, {}};
  archive.reset();
  return {PackageType::Kind::AppArchive, get_bundle_id(bytes)};
}

std::string get_bundle_id(ByteView bytes) {
  Zip archive = open_archive(bytes);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string name = entry_name(archive.get(), static_cast<zip_uint64_t>(i));
    while (!name.empty() && name.back() == '/') name.pop_back();
    std::size_t slashes = 0;
    for (char c : name) slashes += c == '/';
    if (slashes != 2 || !ends_with(name, "Info.plist")) continue;
    const Bytes body = read_entry(archive.get(), static_cast<zip_uint64_t>(i));
    plist::Value info;
    try {
      info = plist::from_bytes(body);
    } catch (const plist::Error& e) {
      throw PelorusError::plist(e.what());
    }
    if (const auto* d = info.as_dictionary())
      if (const auto* id = d->get_string("CFBundleIdentifier")) return *id;
  }
  throw PelorusError(PelorusError::Kind::NotFound);
}

}  // namespace pelorus::services::installation_proxy
