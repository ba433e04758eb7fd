// Errors of the DTX protocol, carried by PelorusError's Dvt variant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/pelorus_error.hpp"
#include "keyed_archive/keyed_archive_error.hpp"

namespace pelorus::services::dvt {

class DvtError final : public ProtocolError {
 public:
  enum class Kind {
    NsKeyedArchiveError,
    UnknownAuxValueType,
    UnknownChannel,
    DisableMemoryLimitFailed,
    InvalidXCTestRunnerEnvironment,
  };

  static DvtError ns_keyed_archive_error(const keyed_archive::KeyedArchiveError& error);
  static DvtError unknown_aux_value_type(std::uint32_t type);
  static DvtError unknown_channel(std::uint32_t code);
  static DvtError disable_memory_limit_failed();
  static DvtError invalid_xctest_runner_environment(std::string text);

  Kind kind() const { return kind_; }
  std::uint32_t number() const { return number_; }
  // The keyed-archive error's debug form, or the environment text.
  const std::string& text() const { return text_; }

  std::string display() const override;
  std::string debug() const override;
  // The keyed-archive error of NsKeyedArchiveError.
  std::optional<ErrorSource> source() const override { return source_; }
  std::uint32_t sub_code() const override { return static_cast<std::uint32_t>(kind_) + 1; }

 private:
  DvtError(Kind kind, std::uint32_t number, std::string text, std::optional<ErrorSource> source = std::nullopt)
      : kind_(kind), number_(number), text_(std::move(text)), source_(std::move(source)) {}

  Kind kind_;
  std::uint32_t number_ = 0;
  std::string text_;
  std::optional<ErrorSource> source_;
};

// The PelorusError (Dvt) carrying `error`.
PelorusError dvt_error(DvtError error);

}  // namespace pelorus::services::dvt
