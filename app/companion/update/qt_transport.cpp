#include "companion/update/qt_transport.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <algorithm>

#include "companion/update/archive_file.hpp"

namespace valtric::companion::update {

// One request in flight, answered once.
struct QtTransport::Transfer {
  QNetworkReply* reply = nullptr;
  std::optional<TransferFailure> failure;  // decided by us before the reply ended
  bool sslFailed = false;
  std::uint64_t received = 0;
};

QtTransport::QtTransport(const QByteArray& authorities)
    : manager_(std::make_unique<QNetworkAccessManager>()),
      context_(std::make_unique<QObject>()),
      authorities_(authorities) {}

QtTransport::~QtTransport() {
  context_.reset();
  for (auto& weak : transfers_) {
    if (auto transfer = weak.lock(); transfer && transfer->reply) transfer->reply->abort();
  }
}

std::shared_ptr<QtTransport::Transfer> QtTransport::begin(const std::string& url) {
  auto transfer = std::make_shared<Transfer>();
  std::erase_if(transfers_, [](const auto& weak) { return weak.expired(); });
  transfers_.push_back(transfer);
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(redirectLimit);
  request.setTransferTimeout(idleLimit * 1000);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  if (!authorities_.isEmpty()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromData(authorities_, QSsl::Pem));
    request.setSslConfiguration(tls);
  }
  transfer->reply = manager_->get(request);
  QNetworkReply* reply = transfer->reply;
  std::weak_ptr<Transfer> weak = transfer;
  QObject::connect(reply, &QNetworkReply::redirected, context_.get(), [weak, reply](const QUrl& next) {
    auto t = weak.lock();
    if (t && secureAddress(next.toString().toStdString())) {
      Q_EMIT reply->redirectAllowed();
      return;
    }
    if (t) t->failure = TransferFailure::insecure;
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::sslErrors, context_.get(), [weak](const QList<QSslError>&) {
    if (auto t = weak.lock()) t->sslFailed = true;
  });
  return transfer;
}

namespace {

int status(QNetworkReply* reply) { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

// The failure of a reply that ended with an error of its own.
TransferFailure replyFailure(QNetworkReply* reply, bool sslFailed, bool begun) {
  if (sslFailed || reply->error() == QNetworkReply::SslHandshakeFailedError) return TransferFailure::untrusted;
  if (begun) return TransferFailure::cutShort;
  if (status(reply) != 0 && status(reply) != 200) return TransferFailure::serverError;
  return TransferFailure::unreachable;
}

}  // namespace

void QtTransport::fetch(const std::string& url, std::size_t limit, std::function<void(Fetched)> done) {
  if (!secureAddress(url)) return done(TransferFailure::insecure);
  auto transfer = begin(url);
  QNetworkReply* reply = transfer->reply;
  auto body = std::make_shared<std::string>();
  QObject::connect(reply, &QNetworkReply::readyRead, context_.get(), [transfer, reply, body, limit] {
    const QByteArray bytes = reply->readAll();
    if (transfer->failure) return;
    if (body->size() + std::size_t(bytes.size()) > limit) {
      transfer->failure = TransferFailure::tooLarge;
      reply->abort();
      return;
    }
    body->append(bytes.constData(), std::size_t(bytes.size()));
  });
  QObject::connect(reply, &QNetworkReply::finished, context_.get(), [transfer, reply, body, done] {
    reply->deleteLater();
    transfer->reply = nullptr;
    if (transfer->failure) return done(*transfer->failure);
    if (reply->error() != QNetworkReply::NoError) return done(replyFailure(reply, transfer->sslFailed, false));
    if (status(reply) != 200) return done(TransferFailure::serverError);
    done(std::move(*body));
  });
}

void QtTransport::download(const std::string& url, std::uint64_t length, ArchiveFile& file,
                           std::function<void(std::uint64_t)> progress,
                           std::function<void(std::optional<TransferFailure>)> done) {
  if (!secureAddress(url)) return done(TransferFailure::insecure);
  auto transfer = begin(url);
  QNetworkReply* reply = transfer->reply;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, context_.get(), [transfer, reply, length] {
    // A redirection is followed, or refused, when it is reported.
    if (transfer->failure || (status(reply) >= 300 && status(reply) < 400)) return;
    if (status(reply) != 200) {
      transfer->failure = TransferFailure::serverError;
      reply->abort();
      return;
    }
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    if (declared.isValid() && declared.toULongLong() != length) {
      transfer->failure = TransferFailure::wrongLength;
      reply->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::readyRead, context_.get(), [transfer, reply, length, &file, progress] {
    const QByteArray bytes = reply->readAll();
    if (transfer->failure) return;
    if (transfer->received + std::uint64_t(bytes.size()) > length) {
      transfer->failure = TransferFailure::wrongLength;
      reply->abort();
      return;
    }
    if (auto failure = file.append(std::string_view(bytes.constData(), std::size_t(bytes.size())))) {
      transfer->failure = failure;
      reply->abort();
      return;
    }
    transfer->received += std::uint64_t(bytes.size());
    if (progress) progress(transfer->received);
  });
  QObject::connect(reply, &QNetworkReply::finished, context_.get(), [transfer, reply, length, &file, done] {
    reply->deleteLater();
    transfer->reply = nullptr;
    if (transfer->failure) return done(transfer->failure);
    if (reply->error() != QNetworkReply::NoError)
      return done(replyFailure(reply, transfer->sslFailed, transfer->received > 0));
    if (transfer->received != length) return done(TransferFailure::cutShort);
    done(file.finish());
  });
}

void QtTransport::cancel() {
  for (auto& weak : transfers_) {
    if (auto transfer = weak.lock(); transfer && transfer->reply) {
      transfer->failure = TransferFailure::cancelled;
      transfer->reply->abort();
    }
  }
}

}  // namespace valtric::companion::update
