/*
 * Stores a NearbyDevice as JSON and reads it back through the field readers of base.
 */
#include "phone/nearby/nearby_device.hpp"

#include "base/json_fields.hpp"

namespace valtric::phone::nearby {

void to_json(nlohmann::json& out, const NearbyDevice& device) {
  out = {{"address", device.address}, {"port", device.port}};
  if (device.instance) out["instance"] = *device.instance;
}

void from_json(const nlohmann::json& in, NearbyDevice& device) {
  // Fields are assigned one by one, so a throw at a later one leaves the earlier ones overwritten.
  device.address = base::storedRequired<std::string>(in, "address");
  device.port = base::storedPort(in, "port");
  device.instance = base::storedOptional<std::string>(in, "instance");
}

}  // namespace valtric::phone::nearby
