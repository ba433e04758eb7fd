/*
 * Reads a client's RSD check-in, throws Refused when its form or values are not the expected ones,
 * and otherwise sends the two answers. The checks go from the outside in: length, XML start,
 * parsing, dictionary, keys, then values, so a refusal names the first thing that did not fit.
 * Nothing is written before all of them pass.
 */
#include "tools/phone/afc/rsd_checkin.hpp"

#include <algorithm>

#include "connection/pelorus.hpp"
#include "plist/codec.hpp"

namespace tools::phone::afc {

namespace plist = pelorus::plist;
using pelorus::Bytes;
using pelorus::encode_plist_frame;
using pelorus::load_be32;
using pelorus::read_exact;
using pelorus::ReadWrite;
using pelorus::write_all_flush;
using xpc::expect_plist_keys;
using xpc::plist_text;
using xpc::Refused;

asio::awaitable<plist::Dictionary> read_xml_frame(ReadWrite& stream) {
  const Bytes length = co_await read_exact(stream, 4);
  const std::uint32_t size = load_be32(length.data());
  // Checked before the body is read, so an oversized length is refused without waiting for that
  // many bytes.
  if (size > kMaxPlistFrame) throw Refused("frame length", "above " + std::to_string(kMaxPlistFrame) + " bytes");
  const Bytes body = co_await read_exact(stream, size);
  const std::string xml = "<?xml";
  // A binary property list starts with "bplist" and is refused here, before the parser sees it.
  // The size test keeps the comparison inside a short body.
  if (body.size() < xml.size() || !std::equal(xml.begin(), xml.end(), body.begin()))
    throw Refused("frame body", "not an XML property list");
  plist::Value value;
  try {
    value = plist::from_bytes(body);
  } catch (const plist::Error& e) {
    // Turned into Refused so that bad content reaches the caller as one kind of error, with the
    // parser's own message kept.
    throw Refused("frame body", std::string("not a property list: ") + e.what());
  }
  if (!value.as_dictionary()) throw Refused("frame body", "not a dictionary");
  co_return std::move(*value.as_dictionary());
}

Bytes checkin_answer(const char* request) {
  plist::Dictionary d;
  d.insert("Request", request);
  return encode_plist_frame(d);
}

asio::awaitable<void> answer_strict_checkin(ReadWrite& stream, std::optional<std::string> label) {
  const plist::Dictionary request = co_await read_xml_frame(stream);
  expect_plist_keys(request, {"Label", "ProtocolVersion", "Request"}, "RSDCheckin");
  const std::string& sent = plist_text(request, "Label", "RSDCheckin");
  // Compared only when the caller names a label; otherwise the key still has to be there, but its
  // text is free.
  if (label && sent != *label) throw Refused("RSDCheckin.Label", "not \"" + *label + "\"");
  if (plist_text(request, "ProtocolVersion", "RSDCheckin") != "2")
    throw Refused("RSDCheckin.ProtocolVersion", "not \"2\"");
  if (plist_text(request, "Request", "RSDCheckin") != "RSDCheckin")
    throw Refused("RSDCheckin.Request", "not \"RSDCheckin\"");
  // Two separate frames in a fixed order, sent one after the other without reading anything from
  // the client in between.
  co_await write_all_flush(stream, checkin_answer("RSDCheckin"));
  co_await write_all_flush(stream, checkin_answer("StartService"));
}

}  // namespace tools::phone::afc
