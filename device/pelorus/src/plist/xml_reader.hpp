// Reading the XML form of property lists: the dialect Apple's and Python's writers produce.
#pragma once

#include "core/bytes.hpp"
#include "plist/value.hpp"

namespace pelorus::plist {

// Reads one XML property list in a single bounded pass (no I/O, no recursion past kMaxDepth).
// Throws Error, naming the byte offset, on anything that is not well-formed, on a value that does
// not fit its type, on text that is not UTF-8 and on more than kMaxValues values.
Value from_xml(ByteView data);

}  // namespace pelorus::plist
