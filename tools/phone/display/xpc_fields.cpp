/*
 * Holds an XPC dictionary to an exact shape and throws MacMessageRefused, with the path of the
 * field, at the first difference. expectXpcKeys checks the names and order of the keys, while the
 * typed readers fetch one value each through the expectXpc template. The strings and dictionaries
 * come back as references into the dictionary passed in, which must outlive them.
 */
#include "tools/phone/display/xpc_fields.hpp"

#include <vector>

namespace valtric::phone_tool {

using pelorus::remote_pairing::testing::joined;
using pelorus::xpc::XPCDictionary;

// With a and b wanted, {a} reports b as missing, {a, c} reports c as not expected, and {a, c, b}
// reports c as out of order, because the wanted b is present further on.
void expectXpcKeys(const XPCDictionary& dictionary, const std::string& path,
                   std::initializer_list<std::string_view> keys) {
  const std::vector<std::string_view> want(keys.begin(), keys.end());
  const auto& got = dictionary.entries();
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (i >= got.size()) throw MacMessageRefused(joined(path, std::string(want[i])), "is missing");
    if (got[i].first != want[i])
      throw MacMessageRefused(joined(path, got[i].first),
                              dictionary.find(want[i]) ? "is out of order" : "is not expected");
  }
  // The loop has matched each wanted key by now, so the first surplus entry sits at index
  // want.size().
  if (got.size() > want.size()) throw MacMessageRefused(joined(path, got[want.size()].first), "is not expected");
}

const std::string& expectXpcString(const XPCDictionary& dictionary, const std::string& path, std::string_view key) {
  return expectXpc<std::string>(dictionary, path, key, "a string");
}

void expectXpcText(const XPCDictionary& dictionary, const std::string& path, std::string_view key,
                   std::string_view want) {
  const std::string& got = expectXpcString(dictionary, path, key);
  if (got != want)
    throw MacMessageRefused(joined(path, std::string(key)),
                            "is \"" + got + "\", expected \"" + std::string(want) + "\"");
}

std::uint64_t expectXpcUnsigned(const XPCDictionary& dictionary, const std::string& path, std::string_view key) {
  return expectXpc<std::uint64_t>(dictionary, path, key, "an unsigned integer");
}

const XPCDictionary& expectXpcDictionary(const XPCDictionary& dictionary, const std::string& path,
                                         std::string_view key) {
  return expectXpc<XPCDictionary>(dictionary, path, key, "a dictionary");
}

}  // namespace valtric::phone_tool
