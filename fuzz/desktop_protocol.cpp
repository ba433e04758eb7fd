// The stand-in desktop's protocol: lines of JSON, each read as every message the peers exchange.
#include "platform/desktop_protocol.hpp"

// Gives the whole input to one line buffer and then drains it. No call here is wrapped in a
// handler, so an exception from the buffer, the parser or a decoder escapes as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace protocol = valtric::platform::protocol;
  protocol::LineBuffer lines;
  lines.append(reinterpret_cast<const char*>(data), size);
  while (auto line = lines.next()) {
    const auto message = protocol::parse(*line);
    // A line that does not parse is skipped without ending the loop, so later lines still reach
    // the decoders.
    if (!message) continue;
    (void)protocol::decodeRect(*message);
    (void)protocol::decodePoint(*message);
    (void)protocol::decodeSpec(*message);
    (void)protocol::decodeKeyEvent(*message);
    (void)protocol::decodeMouseEvent(*message);
    (void)protocol::decodeSession(*message);
    (void)protocol::decodeRequirement(*message);
    (void)protocol::decodeScreen(*message);
    (void)protocol::decodeAppEntry(*message);
    (void)protocol::decodeOpenState(*message);
    (void)protocol::decodeNotice(*message);
  }
  return 0;
}
