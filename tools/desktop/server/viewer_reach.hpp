// The iPhone viewer as the stand-in agent reaches it: the viewer's accessibility elements and its
// accessibility actions, through the folder of the viewer's hook (the folder VALTRIC_VIEWER_PROBE
// names for "iphone serve").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tools::desktop {

// One element of the viewer as its hook wrote it.
struct ViewerElement {
  std::string role;  // "window", "button", "field", "text", "group"
  std::string name;
  std::string value;
  bool enabled = true;
};

class ViewerReach {
 public:
  explicit ViewerReach(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Asks the viewer to write its elements afresh.
  void look();
  // The elements the viewer wrote since the last look; none while it has not.
  std::optional<std::vector<ViewerElement>> seen() const;
  // Asks the viewer for a fresh shot of its window; the shot once it has written it.
  void lookAtPicture();
  std::optional<std::filesystem::path> picture() const;
  // Hands the viewer one action; false while the last one is still waiting.
  bool act(const nlohmann::json& action);
  bool acting() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace tools::desktop
