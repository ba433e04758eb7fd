// What the phone demands of each RemotePairing message from the Mac, field by field: the keys of
// each object in their order, each value's type and value. A message that differs is refused
// with an error naming the field, which ends that connection.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bytes.hpp"

namespace tools::phone::remote_pairing {

using ordered_json = nlohmann::ordered_json;

// A message of the Mac refused; `field` is the dotted path of the first field that differs.
class MacMessageRefused : public std::runtime_error {
 public:
  MacMessageRefused(std::string field, const std::string& why)
      : std::runtime_error("phone: refused the Mac's message: " + field + " " + why), field_(std::move(field)) {}
  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

std::string joined(const std::string& path, const std::string& key);

// `object` is an object holding exactly `keys`, in this order.
void expect_keys(const ordered_json& object, const std::string& path, std::initializer_list<const char*> keys);

// A chain of one-key objects down to the innermost value, e.g. {"request":{"_0":{...}}}.
const ordered_json& expect_path(const ordered_json& object, std::string& path, std::initializer_list<const char*> keys);

void expect_true(const ordered_json& value, const std::string& path, bool want);

void expect_unsigned(const ordered_json& value, const std::string& path, std::uint64_t want);

void expect_text(const ordered_json& value, const std::string& path, const std::string& want);

pelorus::Bytes expect_base64(const ordered_json& value, const std::string& path);

// One TLV8 entry the phone expects: its type and, when not 0, its exact length.
struct ExpectedEntry {
  std::uint8_t type;
  const char* name;
  std::size_t length = 0;
};

// The entries of a TLV8 buffer, fragments of one entry joined, in exactly the expected order.
std::vector<pelorus::Bytes> expect_tlv(pelorus::ByteView bytes, const std::string& path,
                                       std::initializer_list<ExpectedEntry> want);

}  // namespace tools::phone::remote_pairing
