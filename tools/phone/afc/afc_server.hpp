// The phone's AFC service over an in-memory file system, whose answers a test may replace.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/read_write.hpp"
#include "services/afc/afc_packet.hpp"

namespace tools::phone::afc {

// What the phone holds: folders and files by full path, and every change made to them.
struct PhoneFiles {
  std::map<std::string, pelorus::Bytes> files;
  std::vector<std::string> folders;
  std::vector<std::string> changed;  // every path made, written or removed, in order

  bool has_folder(const std::string& path) const;
  std::string parent(const std::string& path) const;
};

struct AfcRequest {
  std::uint64_t operation = 0;
  std::uint64_t packet_num = 0;
  pelorus::Bytes header_payload;
  std::size_t payload_size = 0;
};

// Serves one AFC connection until the client goes away.
class AfcServer {
 public:
  explicit AfcServer(std::shared_ptr<PhoneFiles> files) : files_(std::move(files)) {}

  std::vector<AfcRequest> requests;
  // Status code to answer a request of this operation with instead of doing it.
  std::map<std::uint64_t, std::uint64_t> fail_with;
  // A whole reply to send instead of the answer, when it gives one (short, oversized or odd replies).
  std::function<std::optional<pelorus::Bytes>(const AfcRequest&)> replace;

  static pelorus::Bytes request_frame(const char* request);

  // The RSD check-in, answered as the phone does.
  static asio::awaitable<void> answer_checkin(pelorus::ReadWrite& stream);

  asio::awaitable<void> serve(pelorus::ReadWrite& stream, bool checkin = true);

  static pelorus::Bytes packet(pelorus::services::afc::AfcOperation op, pelorus::Bytes header_payload,
                               pelorus::Bytes payload = {});
  static pelorus::Bytes status(std::uint64_t code);

 private:
  pelorus::Bytes answer(const AfcRequest& r, const pelorus::Bytes& payload);

  // The index into open_ of the request's handle (handles start at 3).
  std::optional<std::size_t> open_fd(const AfcRequest& r) const;

  std::shared_ptr<PhoneFiles> files_;
  std::vector<std::string> open_;
  std::vector<std::uint64_t> positions_;
};

}  // namespace tools::phone::afc
