/*
 * Exchanges files with the viewer through one folder. Deleting the element list or the shot asks
 * for a fresh one, and its return is the answer; an action is handed over as a file that counts as
 * pending for as long as it exists. Callers poll, as nothing here waits.
 */
#include "desktop/server/viewer_reach.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace tools::desktop {
namespace {

constexpr const char* elementsName = "elements.json";
constexpr const char* actName = "act";
constexpr const char* shotName = "viewer.png";

}  // namespace

void ViewerReach::look() {
  std::error_code error;
  std::filesystem::remove(folder_ / elementsName, error);
}

std::optional<std::vector<ViewerElement>> ViewerReach::seen() const {
  std::ifstream in(folder_ / elementsName);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns incomplete text into a value that is no array, so the caller
  // sees "not there yet" and can try again.
  const auto list = nlohmann::json::parse(text.str(), nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<ViewerElement> out;
  for (const auto& e : list) {
    if (!e.is_object()) continue;
    ViewerElement element;
    element.role = e.value("role", "");
    element.name = e.value("name", "");
    element.value = e.value("value", "");
    element.enabled = e.value("enabled", true);
    out.push_back(std::move(element));
  }
  return out;
}

void ViewerReach::lookAtPicture() {
  std::error_code error;
  std::filesystem::remove(folder_ / shotName, error);
}

std::optional<std::filesystem::path> ViewerReach::picture() const {
  std::error_code error;
  if (!std::filesystem::exists(folder_ / shotName, error)) return std::nullopt;
  return folder_ / shotName;
}

bool ViewerReach::acting() const {
  std::error_code error;
  return std::filesystem::exists(folder_ / actName, error);
}

bool ViewerReach::act(const nlohmann::json& action) {
  if (acting()) return false;
  // Written under another name and then renamed, so that the viewer never finds half an action.
  // The inner block closes the stream, which flushes it, before the rename.
  const auto part = folder_ / (std::string(actName) + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!(out << action.dump())) return false;
  }
  std::error_code error;
  std::filesystem::rename(part, folder_ / actName, error);
  return !error;
}

}  // namespace tools::desktop
