// TXT records in DNS-SD's wire layout: each entry one length byte, then the
// bytes "key=value".
#pragma once

#include <map>
#include <string>

#include "platform/dnssd/dnssd.hpp"

namespace valtric::platform::dnssd {

// The record's entries by key. The first entry of a key wins (later ones are
// ignored, as DNS-SD asks); an entry without "=" has an empty value; an entry
// with an empty key is skipped; a length running past the end ends the record.
std::map<std::string, Bytes> txtDictionary(const Bytes& record);

}  // namespace valtric::platform::dnssd
