#include "services/installation_proxy/installation_proxy_error.hpp"

#include <memory>

namespace pelorus::services::installation_proxy {

std::string InstallationProxyError::display() const {
  return kind_ == Kind::OperationFailed ? "installation proxy operation failed: " + text_
                                        : "malformed package archive: " + text_;
}

std::optional<ErrorSource> InstallationProxyError::source() const {
  if (kind_ == Kind::OperationFailed) return std::nullopt;
  return ErrorSource{text_, debug_quote(text_)};
}

std::string InstallationProxyError::debug() const {
  return (kind_ == Kind::OperationFailed ? "OperationFailed(" : "MalformedPackageArchive(") + debug_quote(text_) + ")";
}

PelorusError operation_failed(std::string text) {
  return PelorusError::wrap(
      PelorusError::Kind::InstallationProxy,
      std::make_shared<const InstallationProxyError>(InstallationProxyError::Kind::OperationFailed, std::move(text)));
}

PelorusError malformed_package_archive(std::string zip_error) {
  return PelorusError::wrap(PelorusError::Kind::InstallationProxy,
                            std::make_shared<const InstallationProxyError>(
                                InstallationProxyError::Kind::MalformedPackageArchive, std::move(zip_error)));
}

}  // namespace pelorus::services::installation_proxy
