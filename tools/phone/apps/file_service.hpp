// The phone's AFC service over its media folder: folders made and removed, files opened,
// written, read and closed, attributes and listings. The packet framing is checked strictly (the
// magic, the lengths and their bounds, the packet numbers counting from 0); a packet that breaks
// it ends the connection. A request whose fields are wrong is answered with a status code and a
// log line naming the field.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/bytes.hpp"
#include "core/read_write.hpp"
#include "tools/phone/apps/media_folder.hpp"

namespace tools::phone::apps {

class FileService {
 public:
  using Log = std::function<void(const std::string&)>;
  static constexpr const char* kName = "com.apple.afc.shim.remote";

  FileService(std::shared_ptr<MediaFolder> media, Log log) : media_(std::move(media)), log_(std::move(log)) {}

  asio::awaitable<void> serve(pelorus::ReadWritePtr stream);

 private:
  struct Request {
    std::uint64_t operation = 0;
    std::uint64_t packetNum = 0;
    pelorus::Bytes headerPayload;
    pelorus::Bytes payload;
  };
  class Connection;

  std::shared_ptr<MediaFolder> media_;
  Log log_;
};

}  // namespace tools::phone::apps
