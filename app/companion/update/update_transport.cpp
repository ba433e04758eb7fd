/*
 * Maps the ways a transfer can fail to the sentences shown for them, and decides which addresses
 * are acceptable. The updater applies the address rule to an archive and to its release notes
 * before it requests either.
 */
#include "companion/update/update_transport.hpp"

#include <QHostAddress>
#include <QUrl>

#include "companion/update/update_texts.hpp"

namespace valtric::companion::update {

std::string_view sentence(TransferFailure failure) {
  switch (failure) {
    case TransferFailure::insecure:
      return UpdateTexts::insecure;
    case TransferFailure::untrusted:
      return UpdateTexts::untrusted;
    case TransferFailure::unreachable:
      return UpdateTexts::unreachable;
    case TransferFailure::serverError:
      return UpdateTexts::serverError;
    // Release notes over their limit are simply left out by the updater, so an excess that reaches
    // the person concerns the feed.
    case TransferFailure::tooLarge:
      return UpdateTexts::feedUnreadable;
    case TransferFailure::wrongLength:
      return UpdateTexts::wrongLength;
    case TransferFailure::cutShort:
      return UpdateTexts::cutShort;
    case TransferFailure::diskFull:
      return UpdateTexts::diskFull;
    case TransferFailure::writeFailed:
      return UpdateTexts::writeFailed;
    case TransferFailure::cancelled:
      return UpdateTexts::cancelled;
  }
  return UpdateTexts::unreachable;
}

bool secureAddress(std::string_view text) {
  const QUrl url(QString::fromUtf8(text.data(), qsizetype(text.size())), QUrl::StrictMode);
  // Login data in an address is refused even with HTTPS.
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == "https") return true;
  // QHostAddress parses literal addresses and looks up no names, so plain HTTP to "localhost" is
  // refused.
  return scheme == "http" && QHostAddress(url.host()).isLoopback();
}

}  // namespace valtric::companion::update
