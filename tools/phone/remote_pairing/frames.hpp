// RPPairing frames as the phone writes and reads them, written apart from the
// library's socket so the two do not share one reading of the format.
#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "core/read_write.hpp"

namespace tools::phone::remote_pairing {

pelorus::Bytes frame_bytes(const std::string& body);

asio::awaitable<void> write_frame(pelorus::ReadWrite& stream, const nlohmann::json& message);

// The raw body text of the next frame; checks the magic.
asio::awaitable<std::string> read_frame_text(pelorus::ReadWrite& stream);

asio::awaitable<nlohmann::json> read_frame(pelorus::ReadWrite& stream);

nlohmann::json plain_message(nlohmann::json payload, const char* origin, std::uint64_t sequence);

}  // namespace tools::phone::remote_pairing
