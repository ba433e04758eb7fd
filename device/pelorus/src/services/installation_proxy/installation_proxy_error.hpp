// Errors of package installation, carried by PelorusError's InstallationProxy variant.
#pragma once

#include <optional>
#include <string>

#include "core/pelorus_error.hpp"

namespace pelorus::services::installation_proxy {

class InstallationProxyError final : public ProtocolError {
 public:
  enum class Kind { OperationFailed, MalformedPackageArchive };

  InstallationProxyError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind() const { return kind_; }
  // The device's or the checker's text, or the ZIP reader's error.
  const std::string& text() const { return text_; }
  std::string display() const override;
  std::string debug() const override;
  // The ZIP reader's error of MalformedPackageArchive.
  std::optional<ErrorSource> source() const override;
  std::uint32_t sub_code() const override { return static_cast<std::uint32_t>(kind_) + 1; }

 private:
  Kind kind_;
  std::string text_;
};

PelorusError operation_failed(std::string text);
PelorusError malformed_package_archive(std::string zip_error);

}  // namespace pelorus::services::installation_proxy
