// Code-signing requirements and the checks of code signatures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace valtric::platform {

// A compiled code-signing requirement.
struct Requirement {
  std::string identifier;
  std::string team;
};

// The requirement text for code with a signing identifier, anchored at the
// platform's developer root and signed by the team.
std::string requirementText(std::string_view identifier, std::string_view team);

// Code-signature checks. Every question that cannot be answered is answered
// "no": a requirement that cannot be compiled gives none, and a check that
// cannot be carried out gives false.
class CodeSigning {
 public:
  virtual ~CodeSigning() = default;

  virtual std::optional<Requirement> compile(const std::string& text) = 0;
  // The dynamic signature of the running process, found by its process id.
  virtual bool checkRunning(int pid, const Requirement& requirement) = 0;
  // The static signature of the application bundle at the location.
  virtual bool checkBundle(const std::string& url, const Requirement& requirement) = 0;
};

// Parses the requirement form of `requirementText`; none for any other text.
std::optional<Requirement> parseRequirement(std::string_view text);

}  // namespace valtric::platform
