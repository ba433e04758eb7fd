/*
 * Maps set-up steps to and from their raw numbers and builds their texts from the CompanionTexts
 * tables. A step's raw value is its row in the table, so the rows must stay in enum order.
 */
#include "companion/core/setup_step.hpp"

#include "companion/core/companion_texts.hpp"

namespace valtric::companion::core {

namespace {
const CompanionTexts::StepText& text(SetupStep step) {
  // A step without a row makes at() throw instead of reading past the table.
  return CompanionTexts::steps.at(static_cast<std::size_t>(step));
}
}  // namespace

std::optional<SetupStep> setupStep(int raw) {
  // Checked before the cast, since a cast alone would accept 9 and yield a step that has no row.
  if (raw < 0 || raw >= static_cast<int>(allSetupSteps.size())) return std::nullopt;
  return static_cast<SetupStep>(raw);
}

std::string_view title(SetupStep step) { return text(step).title; }
std::string_view symbol(SetupStep step) { return text(step).symbol; }
std::string_view summary(SetupStep step) { return text(step).summary; }

std::array<std::string, 3> instructions(SetupStep step, std::string_view downloadHost) {
  const auto& lines = text(step).instructions;
  std::array<std::string, 3> result{std::string(lines[0]), std::string(lines[1]), std::string(lines[2])};
  // Only this step names the download host, so its first line is assembled here and replaces the
  // one from the table.
  if (step == SetupStep::network) {
    result[0] = std::string(CompanionTexts::guideGetAppsPrefix) + std::string(downloadHost) +
                std::string(CompanionTexts::guideGetAppsSuffix);
  }
  return result;
}

std::string stepMenuTitle(SetupStep step) {
  // Raw values count from 0 and the menu from 1: `remote` is 8 and reads "Step 9 of 9".
  return std::string(CompanionTexts::guideStepPrefix) + std::to_string(id(step) + 1) +
         std::string(CompanionTexts::guideStepOf) + std::to_string(allSetupSteps.size());
}

}  // namespace valtric::companion::core
