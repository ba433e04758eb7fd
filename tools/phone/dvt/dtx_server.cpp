/*
 * Builds and reads whole DTX messages for the phone's end of a connection. DtxServer reads a
 * message from its stream, checked_method_call holds it to one exact form of method call and
 * unpacks its argument, and the answer goes back through reply or as a device_message given to
 * send. The check keeps no state: the caller supplies the identifier and selector it expects next.
 */
#include "tools/phone/dvt/dtx_server.hpp"

#include <exception>

#include "keyed_archive/keyed_archive.hpp"
#include "services/dvt/message_reader.hpp"

namespace tools::phone::dvt {

namespace keyed_archive = pelorus::keyed_archive;
namespace plist = pelorus::plist;
using pelorus::Bytes;
using pelorus::write_all_flush;
using pelorus::services::dvt::message::Aux;
using pelorus::services::dvt::message::AuxValue;
using pelorus::services::dvt::message::Message;
using pelorus::services::dvt::message::MessageHeader;
using pelorus::services::dvt::message::PayloadHeader;

Bytes device_message(std::int32_t wire_channel, std::uint32_t identifier, std::uint32_t conversation_index,
                     std::optional<plist::Value> data, std::optional<std::vector<AuxValue>> aux, bool expects_reply) {
  Message m;
  m.message_header.identifier = identifier;
  m.message_header.conversation_index = conversation_index;
  m.message_header.channel = wire_channel;
  m.message_header.expects_reply = expects_reply;
  // Type 3 goes with a message that has data and 0 with one that has none. This is decided before
  // data is moved into the message below.
  m.payload_header.msg_type = data ? 3 : 0;
  if (aux) m.aux = Aux::from_values(std::move(*aux));
  m.data = std::move(data);
  return m.serialize();
}

// The header is checked first, then the payload flags, the selector and the argument, so the
// refusal names the earliest field that differs. The call must be a single fragment on channel 0
// that expects no reply.
plist::Value checked_method_call(const Message& m, std::uint32_t identifier, const std::string& selector) {
  using xpc::Refused;
  const MessageHeader& h = m.message_header;
  if (h.magic != pelorus::services::dvt::message::kMagic) throw Refused("DTX magic", "not 0x1F3D5B79");
  if (h.header_len != pelorus::services::dvt::message::kHeaderLen) throw Refused("DTX header_len", "not 32");
  if (h.fragment_id != 0 || h.fragment_count != 1) throw Refused("DTX fragment", "not 0 of 1");
  if (h.identifier != identifier) throw Refused("DTX identifier", "not " + std::to_string(identifier));
  if (h.conversation_index != 0) throw Refused("DTX conversation_index", "not 0");
  if (h.channel != 0) throw Refused("DTX channel", "not 0");
  if (h.expects_reply) throw Refused("DTX expects_reply", "not 0");
  const PayloadHeader& p = m.payload_header;
  if (p.msg_type != 2) throw Refused("DTX msg_type", "not 2 (a method invocation)");
  if (p.flags_a != 0 || p.flags_b != 0 || p.reserved != 0 || p.flags != 0) throw Refused("DTX flags", "not 0");
  // The selector travels as the message's data; absent data and data of another type are refused
  // alike.
  const std::string* sent = m.data ? m.data->as_string() : nullptr;
  if (!sent) throw Refused("DTX selector", "not a string");
  if (*sent != selector) throw Refused("DTX selector", "not \"" + selector + "\" (\"" + *sent + "\")");
  if (!m.aux || m.aux->values.size() != 1) throw Refused("DTX arguments of " + selector, "not exactly one");
  const auto* archived = m.aux->values[0].as<AuxValue::Array>();
  if (!archived) throw Refused("DTX argument of " + selector, "not an archived value");
  // An archive that cannot be read becomes a Refused too, so the caller gets a field name for this
  // failure as for the others.
  try {
    return keyed_archive::unarchive(archived->bytes);
  } catch (const std::exception& e) {
    throw Refused("DTX argument of " + selector, std::string("not a keyed archive: ") + e.what());
  }
}

asio::awaitable<Message> DtxServer::read() { co_return co_await pelorus::services::dvt::read_message(stream_); }

asio::awaitable<void> DtxServer::send(Bytes bytes) { co_await write_all_flush(stream_, bytes); }

// The reply takes its channel, identifier and conversation index from the request, which is how
// the Mac matches it to the call.
asio::awaitable<void> DtxServer::reply(const Message& m, const plist::Value& value) {
  const Bytes payload = keyed_archive::archive(value);
  co_await send(Message::build_raw_reply(m.message_header.channel, m.message_header.identifier,
                                         m.message_header.conversation_index, payload));
}

}  // namespace tools::phone::dvt
