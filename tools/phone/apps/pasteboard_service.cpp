#include "tools/phone/apps/pasteboard_service.hpp"

#include "core/utf8.hpp"

namespace tools::phone::apps {

namespace {
using pelorus::xpc::XPCArray;
using pelorus::xpc::XPCDictionary;
using pelorus::xpc::XPCObject;
using xpc::Refused;

constexpr const char* kTypes[] = {"public.utf8-plain-text", "public.plain-text", "public.text"};

// The text of the one item, the same UTF-8 bytes under each of the three types.
std::string itemText(const XPCArray& items) {
  if (items.size() != 1) throw Refused("items", "not exactly one item");
  const XPCDictionary* item = items[0].get<XPCDictionary>();
  if (!item) throw Refused("items[0]", "not a dictionary");
  xpc::expect_keys(*item, {"types", "data"}, "items[0]");
  const XPCArray& types = xpc::array_member(*item, "types", "items[0]");
  if (types.size() != 3) throw Refused("items[0].types", "not the three text types");
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string at = "items[0].types[" + std::to_string(i) + "]";
    const std::string* type = types[i].get<std::string>();
    if (!type) throw Refused(at, "not a string");
    xpc::expect_value(*type, std::string(kTypes[i]), at, kTypes[i]);
  }
  const XPCDictionary& data = xpc::dictionary_member(*item, "data", "items[0]");
  xpc::expect_keys(data, {kTypes[0], kTypes[1], kTypes[2]}, "items[0].data");
  std::optional<pelorus::Bytes> first;
  for (const char* type : kTypes) {
    const std::string at = std::string("items[0].data.") + type;
    const XPCDictionary& representation = xpc::dictionary_member(data, type, "items[0].data");
    xpc::expect_keys(representation, {"data"}, at);
    const pelorus::Bytes& bytes = xpc::data_member(representation, "data", at).bytes;
    if (!first) first = bytes;
    if (bytes != *first) throw Refused(at + ".data", "not the same text as under " + std::string(kTypes[0]));
  }
  if (!pelorus::valid_utf8(pelorus::ByteView(*first)))
    throw Refused("items[0].data." + std::string(kTypes[0]) + ".data", "not UTF-8");
  return std::string(first->begin(), first->end());
}
}  // namespace

xpc::ServerHandler PasteboardService::handler() {
  return [self = shared_from_this()](const xpc::ClientMessage& in) -> std::vector<xpc::ServerReply> {
    if (!(in.message.flags & pelorus::xpc::XPCFlag::WantingReply().value()))
      throw Refused("message flags", "a set request that wants no reply");
    const XPCDictionary* request = in.message.message->get<XPCDictionary>();
    if (!request) throw Refused("(root)", "not a dictionary");
    return {{pelorus::xpc::kReplyStream, xpc::reply_message(self->answer(*request))}};
  };
}

XPCObject PasteboardService::answer(const XPCDictionary& request) {
  try {
    xpc::expect_keys(request, {"command", "pasteboardName", "items", "sourceMetadata"}, "");
    xpc::expect_value(xpc::text_member(request, "command", ""), std::string("SET"), "command", "\"SET\"");
    const std::string& name = xpc::text_member(request, "pasteboardName", "");
    if (name.empty()) throw Refused("pasteboardName", "empty");
    const std::string text = itemText(xpc::array_member(request, "items", ""));
    xpc::member<pelorus::xpc::XPCNull>(request, "sourceMetadata", "", "null");
    texts_[name] = text;
    ++changes_;
    log_("pasteboard \"" + name + "\" holds " + std::to_string(text.size()) + " bytes of text");
    return XPCDictionary{{"pasteboardName", XPCObject(name)}, {"changeCount", XPCObject(std::int64_t(changes_))}};
  } catch (const Refused& refused) {
    log_(std::string("pasteboard refused a request: ") + refused.what());
    return XPCDictionary{{"error", XPCObject(XPCDictionary{{"field", XPCObject(refused.field())},
                                                           {"reason", XPCObject(refused.what())}})}};
  }
}

std::optional<std::string> PasteboardService::text(const std::string& pasteboard) const {
  const auto found = texts_.find(pasteboard);
  if (found == texts_.end()) return std::nullopt;
  return found->second;
}

}  // namespace tools::phone::apps
