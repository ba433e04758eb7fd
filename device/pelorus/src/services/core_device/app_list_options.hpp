// The options dictionary of an app-list request.
#pragma once

#include "plist/value.hpp"

namespace pelorus::services::core_device {

// Eight Booleans in their wire order: the five given, then "includeAppGroupIdentifiers",
// "includeContainerPaths" and "requireContainerAccess", always false.
plist::Dictionary app_list_options(bool include_app_clips, bool include_removable_apps, bool include_hidden_apps,
                                   bool include_internal_apps, bool include_default_apps);

}  // namespace pelorus::services::core_device
