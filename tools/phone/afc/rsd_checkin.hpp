// The phone's side of the RSD check-in that its lockdown-style services (names ending in
// ".shim.remote") take before their first request: the Mac's frame is read strictly (an XML
// property list with "Label", "ProtocolVersion" "2" and "Request" "RSDCheckin", in this order),
// then the two answers go out.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "core/read_write.hpp"
#include "plist/value.hpp"
#include "tools/phone/xpc/strict_fields.hpp"

namespace tools::phone::afc {

// A frame of the Mac's longer than this is refused before it is read.
inline constexpr std::uint32_t kMaxPlistFrame = 1 << 20;

// The frame's body as the Mac sends it: the XML form of a dictionary.
asio::awaitable<pelorus::plist::Dictionary> read_xml_frame(pelorus::ReadWrite& stream);

pelorus::Bytes checkin_answer(const char* request);

// Reads the check-in (with the label `label` when one is given) and answers it.
asio::awaitable<void> answer_strict_checkin(pelorus::ReadWrite& stream, std::optional<std::string> label);

}  // namespace tools::phone::afc
