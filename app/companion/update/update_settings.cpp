/*
 * Fills the updater's settings from two macros the build may define and from the program's own
 * version; the system version and program name keep the defaults of the struct.
 */
#include "companion/update/update_settings.hpp"

#include "base/process.hpp"

#ifndef VALTRIC_UPDATE_FEED
#define VALTRIC_UPDATE_FEED ""
#endif
#ifndef VALTRIC_UPDATE_KEY
#define VALTRIC_UPDATE_KEY ""
#endif

namespace valtric::companion::update {

UpdateSettings UpdateSettings::standard() {
  UpdateSettings settings;
  settings.feedURL = VALTRIC_UPDATE_FEED;
  settings.publicKey = VALTRIC_UPDATE_KEY;
  settings.currentVersion = std::string(base::version);
  return settings;
}

}  // namespace valtric::companion::update
