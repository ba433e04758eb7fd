/*
 * Draws a random UUID with libuuid and formats it in upper case.
 */
#include "base/fresh_uuid.hpp"

#include <uuid/uuid.h>

namespace valtric::base {

std::string freshUUID() {
  uuid_t id;
  uuid_generate_random(id);
  // Room for 36 characters of text and the terminating zero.
  char text[37];
  uuid_unparse_upper(id, text);
  return text;
}

}  // namespace valtric::base
