#include "plist/truncate_dates.hpp"

#include <cmath>
#include <vector>

namespace pelorus::plist {
namespace {

// Walks with an explicit stack: the value may nest as deep as its builder made it.
void truncate(Value& root) {
  std::vector<Value*> pending{&root};
  while (!pending.empty()) {
    Value* value = pending.back();
    pending.pop_back();
    if (auto* array = value->as_array()) {
      for (Value& item : *array) pending.push_back(&item);
    } else if (auto* dictionary = value->as_dictionary()) {
      for (auto& entry : *dictionary) pending.push_back(&entry.second);
    } else if (auto date = value->as_date(); date && !date->to_iso8601().empty()) {
      // Seconds since 2001 are whole exactly when the Unix seconds are: the offset is whole.
      *value = Date{std::floor(date->seconds_since_2001)};
    }
  }
}

}  // namespace

void truncate_dates_to_seconds(Value& value) { truncate(value); }

}  // namespace pelorus::plist
