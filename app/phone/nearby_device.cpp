#include "phone/nearby_device.hpp"

#include "phone/phone_config_json.hpp"

namespace valtric::phone {

void to_json(nlohmann::json& out, const NearbyDevice& device) {
  out = {{"address", device.address}, {"port", device.port}};
  if (device.instance) out["instance"] = *device.instance;
}

void from_json(const nlohmann::json& in, NearbyDevice& device) {
  device.address = record::required<std::string>(in, "address");
  device.port = record::port(in, "port");
  device.instance = record::optional<std::string>(in, "instance");
}

}  // namespace valtric::phone
