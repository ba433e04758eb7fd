/*
 * Turns the live configuration into a pairing link and draws that link as a QR image, or copies
 * the configuration to one permitted device through a command-line tool. `code` chains `link` and
 * `qrImage`. `install` checks the target against the settings before it touches the disk, then
 * writes the JSON into a private temporary folder, runs the tool and removes the folder on success
 * and failure alike.
 */
#include "live/live_pairing.hpp"

#include <fcntl.h>
#include <qrencode.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/base64.hpp"
#include "base/bytes.hpp"
#include "base/failure.hpp"
#include "base/fresh_uuid.hpp"
#include "base/sha256_digest.hpp"
#include "platform/run_program.hpp"

#ifndef VALTRIC_LIVE_DEVELOPMENT_TARGET
#define VALTRIC_LIVE_DEVELOPMENT_TARGET ""
#endif
#ifndef VALTRIC_LIVE_APP_IDENTIFIER
#define VALTRIC_LIVE_APP_IDENTIFIER "app.varora.orrin"
#endif

namespace valtric::live {

namespace {

constexpr std::string_view linkPrefix = "valtric-live://pair?v=1#";
constexpr int moduleSize = 6;
constexpr int quietZone = 4;

bool isUuid(const std::string& text) {
  uuid_t parsed;
  // The length test also rejects text with an embedded null, since `uuid_parse` reads no further
  // than the first one.
  return text.size() == 36 && uuid_parse(text.c_str(), parsed) == 0;
}

// Writes a new file readable by its owner only; refuses to overwrite.
void writeNew(const std::filesystem::path& path, std::string_view data) {
  // `O_EXCL` makes the call fail if the name exists, even as a symbolic link, and the mode applies
  // from creation, so the file is at no moment open to other users.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    // An interrupted write is simply retried; a short one advances `written`, and the loop sends
    // the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first because `close` may overwrite `errno`.
      int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "cannot write " + path.string());
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so this result counts too.
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
}

// Removes the hand-over folder whatever happens; its own errors are ignored.
struct RemovedAfterwards {
  std::filesystem::path folder;
  ~RemovedAfterwards() {
    std::error_code ignored;
    // The overload with an error code is needed: an exception leaving a destructor would end the
    // program.
    std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

LivePairing::Settings LivePairing::Settings::standard() {
  Settings settings;
  if (std::string_view target = VALTRIC_LIVE_DEVELOPMENT_TARGET; !target.empty()) {
    settings.developmentTarget = std::string(target);
  }
  settings.appIdentifier = VALTRIC_LIVE_APP_IDENTIFIER;
  const char* tmp = std::getenv("TMPDIR");
  // An empty `TMPDIR` is treated like an unset one.
  settings.temporaryFolder = tmp && *tmp ? tmp : "/tmp";
  return settings;
}

std::string LivePairing::link(const LiveConfig& config) {
  return std::string(linkPrefix) + base::base64UrlEncode(base::bytesOf(config.json()));
}

std::optional<platform::Image> LivePairing::code(const LiveConfig& config) { return qrImage(link(config)); }

std::optional<platform::Image> LivePairing::qrImage(std::string_view text) {
  // The data is passed with its length, and version 0 lets the library choose the smallest symbol
  // that fits. Text too long for any symbol gives null.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!qr || qr->width <= 0) return std::nullopt;
  // A code 25 modules wide becomes 25 + 8 = 33 modules, so 198 pixels a side and a stride of 792
  // bytes.
  int modules = qr->width + 2 * quietZone;
  platform::Image image;
  image.width = image.height = modules * moduleSize;
  image.stride = static_cast<std::size_t>(image.width) * 4;
  auto pixels = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[image.stride * image.height]);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Pixel to module: x = 23 gives 3 - 4 = -1, still in the quiet zone, and x = 24 gives 0, the
      // first module.
      int mx = x / moduleSize - quietZone, my = y / moduleSize - quietZone;
      // The bounds are tested before `data` is read. The lowest bit of each byte is the module's
      // colour; the other bits describe its function.
      bool dark = mx >= 0 && my >= 0 && mx < qr->width && my < qr->width && (qr->data[my * qr->width + mx] & 1);
      std::uint8_t* p = pixels.get() + y * image.stride + x * 4;
      p[0] = p[1] = p[2] = dark ? 0 : 255;
      p[3] = 255;
    }
  }
  // Shares ownership with `pixels`, so the buffer is still freed as an array although the type is
  // now a plain pointer.
  image.pixels = std::shared_ptr<const std::uint8_t>(pixels, pixels.get());
  return image;
}

void LivePairing::install(const LiveConfig& config, const std::string& target, const Settings& settings) {
  // An unset `developmentTarget` equals no string, so builds without one always throw here. The
  // digest covers the text exactly as given, so the same UUID in another letter case fails.
  if (!isUuid(target) || settings.developmentTarget != base::SHA256Digest::hash(target).hex())
    throw base::Failure("Use QR pairing.");
  std::filesystem::path folder = std::filesystem::path(settings.temporaryFolder) / base::freshUUID();
  // `mkdir` fails on an existing path, and the cleanup object is created only after success, so a
  // folder that was already there is never removed.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + folder.string());
  }
  RemovedAfterwards cleanup{folder};
  auto file = folder / "live.json";
  writeNew(file, config.json());
  int status = platform::runProgram(settings.deviceTool,
                                    {"devicectl", "device", "copy", "to", "--device", target, "--domain-type",
                                     "appDataContainer", "--domain-identifier", settings.appIdentifier, "--source",
                                     file.string(), "--destination", "Documents/live.json", "--timeout", "15"});
  if (status != 0) throw base::Failure("Pairing transfer failed.");
}

}  // namespace valtric::live
