// The updater's transport over Qt Network: HTTPS with the system's certificate authorities (and
// any the caller adds), redirects checked like the first address, bounded reads.
#pragma once

#include <memory>
#include <vector>

#include <QByteArray>

#include "companion/update/update_transport.hpp"

class QNetworkAccessManager;
class QObject;

namespace valtric::companion::update {

class QtTransport final : public Transport {
 public:
  // Seconds without a byte after which a transfer is given up.
  static constexpr int idleLimit = 30;
  static constexpr int redirectLimit = 5;

  // `authorities`: PEM certificates trusted beside the system's.
  explicit QtTransport(const QByteArray& authorities = {});
  ~QtTransport() override;

  void fetch(const std::string& url, std::size_t limit, std::function<void(Fetched)> done) override;
  void download(const std::string& url, std::uint64_t length, ArchiveFile& file,
                std::function<void(std::uint64_t)> progress,
                std::function<void(std::optional<TransferFailure>)> done) override;
  void cancel() override;

 private:
  struct Transfer;
  std::shared_ptr<Transfer> begin(const std::string& url);

  std::unique_ptr<QNetworkAccessManager> manager_;
  std::unique_ptr<QObject> context_;
  QByteArray authorities_;
  std::vector<std::weak_ptr<Transfer>> transfers_;
};

}  // namespace valtric::companion::update
