#include "services/core_device/app_list_options.hpp"

namespace pelorus::services::core_device {

plist::Dictionary app_list_options(bool include_app_clips, bool include_removable_apps, bool include_hidden_apps,
                                   bool include_internal_apps, bool include_default_apps) {
  return {
      {"includeAppClips", include_app_clips},
      {"includeRemovableApps", include_removable_apps},
      {"includeHiddenApps", include_hidden_apps},
      {"includeInternalApps", include_internal_apps},
      {"includeDefaultApps", include_default_apps},
      {"includeAppGroupIdentifiers", false},
      {"includeContainerPaths", false},
      {"requireContainerAccess", false},
  };
}

}  // namespace pelorus::services::core_device
