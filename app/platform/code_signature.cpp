/*
 * Writes and reads one fixed form of requirement text: an identifier and a team set between three
 * constant pieces. requirementText inserts both parts unchecked, while parseRequirement verifies
 * them, so text built from unsuitable parts is refused when parsed. Both use the same constants
 * and so stay in step.
 */
#include "platform/code_signature.hpp"

#include <algorithm>

namespace valtric::platform {
namespace {

constexpr std::string_view requirementHead = "identifier \"";
constexpr std::string_view requirementMiddle = "\" and anchor apple generic and certificate leaf[subject.OU] = \"";
constexpr std::string_view requirementTail = "\"";

// Neither a quote nor a space is allowed, so an identifier cannot end its quoted string and add a
// clause.
bool identifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

bool teamChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string requirementText(std::string_view identifier, std::string_view team) {
  std::string text;
  text.append(requirementHead).append(identifier).append(requirementMiddle).append(team).append(requirementTail);
  return text;
}

std::optional<Requirement> parseRequirement(std::string_view text) {
  if (!text.starts_with(requirementHead) || !text.ends_with(requirementTail)) return std::nullopt;
  text.remove_prefix(requirementHead.size());
  text.remove_suffix(requirementTail.size());
  // The first match splits the text; a second one would land in the team and fail its length
  // check.
  const auto middle = text.find(requirementMiddle);
  if (middle == std::string_view::npos) return std::nullopt;
  const std::string_view identifier = text.substr(0, middle);
  const std::string_view team = text.substr(middle + requirementMiddle.size());
  if (identifier.empty() || identifier.size() > 255 ||
      !std::all_of(identifier.begin(), identifier.end(), identifierChar))
    return std::nullopt;
  if (team.size() != 10 || !std::all_of(team.begin(), team.end(), teamChar)) return std::nullopt;
  return Requirement{std::string(identifier), std::string(team)};
}

}  // namespace valtric::platform
