// Dropping the fractions of seconds from the dates of a property list.
#pragma once

#include "plist/value.hpp"

namespace pelorus::plist {

// Every date inside `value`, through arrays and dictionaries, loses its fraction of a second (it is
// cut toward the earlier whole second, as cutting its text form at the "." does); a date without a text
// form (outside the years 1 to 9999) stays as it is.
void truncate_dates_to_seconds(Value& value);

}  // namespace pelorus::plist
