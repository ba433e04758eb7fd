#include "frame/replies.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/utf8.hpp"
#include "frame/readable.hpp"

namespace brindle_device::frame {
namespace {

std::string boolean(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string utf8 = pelorus::lossy_utf8(pelorus::as_bytes(text));
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string failure(std::string_view error) { return "{\"ok\":false,\"error\":" + quoted(readable(error)) + "}"; }

std::string action_done(std::uint64_t ms, bool reconnected) {
  return "{\"ok\":true,\"ms\":" + std::to_string(ms) + ",\"reconnected\":" + boolean(reconnected) + "}";
}

std::string invalid(std::string_view error) {
  return "{\"ok\":false,\"invalid\":true,\"error\":" + quoted(error) + "}";
}

std::string app_done(std::string_view members) { return "{\"ok\":true" + std::string(members) + "}"; }

std::string screen_reply(std::uint32_t width, std::uint32_t height) {
  return "{\"ok\":true,\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
}

std::string elements_reply(std::span<const std::string> elements, bool complete, std::string_view ended,
                           std::uint64_t ms) {
  std::string out = "{\"ok\":true,\"elements\":[";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i) out += ',';
    out += elements[i];
  }
  out += "],\"complete\":" + boolean(complete) + ",\"ended\":\"" + std::string(ended) +
         "\",\"ms\":" + std::to_string(ms) + "}";
  return out;
}

std::string app_check_reply(const std::optional<std::string>& bundle, std::uint64_t megabytes, std::uint64_t seconds) {
  return "{\"ok\":true,\"bundle\":" + (bundle ? quoted(*bundle) : std::string("null")) +
         ",\"megabytes\":" + std::to_string(megabytes) + ",\"seconds\":" + std::to_string(seconds) + "}";
}

std::string pairing_advert(std::uint16_t port, std::string_view identifier,
                           std::span<const std::pair<std::string, std::string>> txt) {
  std::string out = "{\"port\":" + std::to_string(port) + ",\"identifier\":" + quoted(identifier) + ",\"txt\":{";
  for (std::size_t i = 0; i < txt.size(); ++i) {
    if (i) out += ',';
    out += quoted(txt[i].first) + ":" + quoted(txt[i].second);
  }
  return out + "}}";
}

std::string pairing_reply(const PairedPhone& phone) {
  return "{\"ok\":true,\"udid\":" + quoted(phone.udid) + ",\"name\":" + quoted(phone.name) +
         ",\"model\":" + quoted(phone.model) + ",\"address\":" + quoted(phone.address) +
         ",\"pairing\":" + quoted(phone.pairing) + "}";
}

std::string pairing_incomplete(std::string_view error) {
  return "{\"ok\":false,\"incomplete\":true,\"error\":" + quoted(error) + "}";
}

char* c_string(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return nullptr;
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) throw std::bad_alloc();
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

void set_error(char** err, std::string_view text) {
  if (err) *err = c_string(text);
}

std::uint8_t* c_bytes(pelorus::ByteView bytes, std::size_t* length) {
  // malloc(0) may give null; one byte keeps "null means failure" true for an empty buffer.
  auto* out = static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (!out) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  *length = bytes.size();
  return out;
}

}  // namespace brindle_device::frame
