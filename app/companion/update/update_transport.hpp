// How the updater reaches its server: fetching the feed and the release notes, and downloading an
// archive into a file, each answered once on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace valtric::companion::update {

class ArchiveFile;

enum class TransferFailure {
  insecure,     // not HTTPS (HTTP only to a loopback address), also after a redirect
  untrusted,    // the server's certificate could not be verified
  unreachable,  // no connection, or it broke before anything arrived
  serverError,  // an answer other than 200
  tooLarge,     // more than the limit of a fetch
  wrongLength,  // a download of another size than the feed gives
  cutShort,     // a download that broke off before its end
  diskFull,
  writeFailed,
  cancelled,
};

// The sentence the person is told for a failure.
std::string_view sentence(TransferFailure failure);

// HTTPS with a host, or HTTP to a literal loopback address (127.0.0.0/8, ::1).
bool secureAddress(std::string_view url);

class Transport {
 public:
  using Fetched = std::variant<std::string, TransferFailure>;

  virtual ~Transport() = default;

  // Fetches `url` whole, at most `limit` bytes.
  virtual void fetch(const std::string& url, std::size_t limit, std::function<void(Fetched)> done) = 0;

  // Downloads `url` into `file`, which must take exactly `length` bytes; `progress` is told the
  // bytes received so far. `done` gets none when all of them arrived.
  virtual void download(const std::string& url, std::uint64_t length, ArchiveFile& file,
                        std::function<void(std::uint64_t received)> progress,
                        std::function<void(std::optional<TransferFailure>)> done) = 0;

  // Ends every transfer in progress; each is answered `cancelled`.
  virtual void cancel() = 0;
};

}  // namespace valtric::companion::update
