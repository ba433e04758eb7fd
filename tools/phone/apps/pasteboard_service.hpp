// The phone's CoreDevice pasteboard service: the Mac puts text on a named pasteboard (the
// "general" one before a paste keystroke). The set request is read strictly; a refused one is
// answered with an error and logged, and leaves the pasteboard as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace tools::phone::apps {

class PasteboardService : public std::enable_shared_from_this<PasteboardService> {
 public:
  using Log = std::function<void(const std::string&)>;
  static constexpr const char* kName = "com.apple.coredevice.pasteboardservice";

  explicit PasteboardService(Log log) : log_(std::move(log)) {}

  // A handler for one connection; it keeps the service.
  xpc::ServerHandler handler();

  // The text on the named pasteboard, if any was put there.
  std::optional<std::string> text(const std::string& pasteboard = "general") const;
  std::uint64_t changeCount() const { return changes_; }

 private:
  pelorus::xpc::XPCObject answer(const pelorus::xpc::XPCDictionary& request);

  Log log_;
  std::map<std::string, std::string> texts_;
  std::uint64_t changes_ = 0;
};

}  // namespace tools::phone::apps
