// What the live watch reads in an access unit: its NAL units, whether it holds a key picture, and
// whether all its pictures are RASL (they cannot be shown after a key frame that ended a break);
// and where a stream of access units divides.
#pragma once

#include <vector>

#include "core/bytes.hpp"

namespace brindle_device::watch {

// The units of an Annex B buffer, each without its start code (nor the next one's leading zero).
std::vector<pelorus::ByteView> nal_unit_bodies(pelorus::ByteView bytes);
// Some unit is of type 16 to 23.
bool has_irap(pelorus::ByteView bytes);
// The picture units (type below 32) are all RASL (types 8 and 9), and there is one.
bool is_rasl(pelorus::ByteView bytes);
// Splits an Annex B stream into pieces that each begin at an access unit delimiter (with the zero
// byte before its start code, when there is one); the bytes before the first delimiter are a piece
// too, and a piece of zero bytes alone is left out unless it is the last.
std::vector<pelorus::Bytes> access_units(pelorus::ByteView bytes);

}  // namespace brindle_device::watch
