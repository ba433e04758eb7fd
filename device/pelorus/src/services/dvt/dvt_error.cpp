#include "services/dvt/dvt_error.hpp"

#include <memory>

namespace pelorus::services::dvt {

DvtError DvtError::ns_keyed_archive_error(const keyed_archive::KeyedArchiveError& error) {
  return {Kind::NsKeyedArchiveError, 0, error.debug(), ErrorSource{error.what(), error.debug()}};
}
DvtError DvtError::unknown_aux_value_type(std::uint32_t type) { return {Kind::UnknownAuxValueType, type, {}}; }
DvtError DvtError::unknown_channel(std::uint32_t code) { return {Kind::UnknownChannel, code, {}}; }
DvtError DvtError::disable_memory_limit_failed() { return {Kind::DisableMemoryLimitFailed, 0, {}}; }
DvtError DvtError::invalid_xctest_runner_environment(std::string text) {
  return {Kind::InvalidXCTestRunnerEnvironment, 0, std::move(text)};
}

std::string DvtError::display() const {
  switch (kind_) {
    case Kind::NsKeyedArchiveError:
      return "NSKeyedArchive error";
    case Kind::UnknownAuxValueType:
      return "Unknown aux value type: " + std::to_string(number_);
    case Kind::UnknownChannel:
      return "unknown channel: " + std::to_string(number_);
    case Kind::DisableMemoryLimitFailed:
      return "disable memory limit failed";
    case Kind::InvalidXCTestRunnerEnvironment:
      return "invalid XCTest runner environment: " + text_;
  }
  return {};
}

std::string DvtError::debug() const {
  switch (kind_) {
    case Kind::NsKeyedArchiveError:
      return "NsKeyedArchiveError(" + text_ + ")";
    case Kind::UnknownAuxValueType:
      return "UnknownAuxValueType(" + std::to_string(number_) + ")";
    case Kind::UnknownChannel:
      return "UnknownChannel(" + std::to_string(number_) + ")";
    case Kind::DisableMemoryLimitFailed:
      return "DisableMemoryLimitFailed";
    case Kind::InvalidXCTestRunnerEnvironment:
      return "InvalidXCTestRunnerEnvironment(" + debug_quote(text_) + ")";
  }
  return {};
}

PelorusError dvt_error(DvtError error) {
  return PelorusError::wrap(PelorusError::Kind::Dvt, std::make_shared<const DvtError>(std::move(error)));
}

}  // namespace pelorus::services::dvt
