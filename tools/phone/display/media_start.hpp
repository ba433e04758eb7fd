// The Mac's request to start a media stream, read strictly: every key of the start parameters in
// its order and type, the values the phone insists on (its own addresses and ports, the time-out,
// the direction, the features the Mac supports, the display), the offer's property list and the
// options' wrappers, and the stream identifier inside the offer's media blob. Anything else is
// refused naming the field (Refused).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "xpc/format.hpp"

namespace tools::phone::display {

struct MediaStart {
  bool video = false;
  std::uint16_t receiverPort = 0;
  // The offer's stream identifier: the source the Mac's RTCP names for this stream.
  std::uint32_t stream = 0;
};

// What the request is checked against: the tunnel's two addresses and the phone's display (any
// display when none is given).
struct MediaEnds {
  std::string mac;
  std::string phone;
  std::optional<std::int64_t> displayId;
};

MediaStart readMediaStart(const pelorus::xpc::XPCDictionary& input, const MediaEnds& ends);

// The stop request's input: exactly {"stopAll": true}.
void readMediaStop(const pelorus::xpc::XPCDictionary& input);

}  // namespace tools::phone::display
