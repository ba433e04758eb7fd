#include "services/dvt/text.hpp"

namespace pelorus::services::dvt::text {

std::string debug_bytes(ByteView bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

}  // namespace pelorus::services::dvt::text
