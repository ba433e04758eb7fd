// The configuration files the program reads: the live link's and the phone's JSON forms.
#include <nlohmann/json.hpp>

#include <string_view>

#include "live/live_config.hpp"
#include "phone/record/phone_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto config = valtric::live::LiveConfig::fromJson(text)) {
    (void)config->isValid();
    (void)config->key();
    (void)config->serviceName();
  }
  try {
    (void)valtric::phone::record::PhoneConfig::fromJson(text).json();
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
