// What the Mac may send the Varora Orrin app on the live link, checked as the app checks it.
// Pure functions of bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/phone/orrin_app/live_phone.hpp"

namespace tools::phone::orrin_app {

enum class PhonePipe { control, pictures };

// Why a frame from the Mac breaks the wire rules; none when it keeps them. On the control pipe
// the Mac sends status texts (valid UTF-8, at most 8,192 bytes), empty key-frame requests, an
// empty end and answers; on either pipe pings and pongs of exactly 8 bytes; nothing else.
std::optional<std::string> macFrameFault(PhonePipe pipe, std::uint8_t kind, const PhoneBytes& payload);

// The identifier of an answer from the Mac, as its 36 characters (upper-case, in groups of 8, 4,
// 4, 4 and 12), when the payload is an answer the Mac may send: the identifier, then valid UTF-8
// that is not only white space and holds no control or format character but tab and line feed.
std::optional<std::string> answerIdentifier(const PhoneBytes& payload);

// The answer's text without the white space around it.
std::string answerText(const PhoneBytes& payload);

}  // namespace tools::phone::orrin_app
