/*
 * Gives each HTTP/2 fault its user-facing text, its debug form and its number, and wraps it as the
 * Xpc kind of PelorusError before it is thrown.
 */
#include "http2/http2_error.hpp"

#include <memory>

namespace pelorus::http2 {

std::string Http2Error::display() const {
  switch (kind_) {
    case Kind::UnknownFrame:
      return "unknown http frame type: " + std::to_string(code_);
    case Kind::UnknownHttpSetting:
      return "unknown http setting type: " + std::to_string(code_);
    case Kind::UninitializedStreamId:
      return "uninitialized stream ID";
    case Kind::HttpStreamReset:
      return "stream reset";
    case Kind::HttpGoAway:
      return "go away packet received: " + text_;
  }
  return {};
}

// Unlike display, this form puts the peer's text through debug_quote.
std::string Http2Error::debug() const {
  switch (kind_) {
    case Kind::UnknownFrame:
      return "UnknownFrame(" + std::to_string(code_) + ")";
    case Kind::UnknownHttpSetting:
      return "UnknownHttpSetting(" + std::to_string(code_) + ")";
    case Kind::UninitializedStreamId:
      return "UninitializedStreamId";
    case Kind::HttpStreamReset:
      return "HttpStreamReset";
    case Kind::HttpGoAway:
      return "HttpGoAway(" + debug_quote(text_) + ")";
  }
  return {};
}

// The numbers are written out rather than taken from the enum's order: HttpStreamReset is fourth
// in Kind yet reports 9. Reordering Kind leaves them alone, and a new kind needs a number that is
// free in the shared list.
std::uint32_t Http2Error::sub_code() const {
  switch (kind_) {
    case Kind::UnknownFrame:
      return 1;
    case Kind::UnknownHttpSetting:
      return 2;
    case Kind::UninitializedStreamId:
      return 3;
    case Kind::HttpStreamReset:
      return 9;
    case Kind::HttpGoAway:
      return 10;
  }
  return 0;
}

PelorusError to_pelorus_error(Http2Error error) {
  return PelorusError::wrap(PelorusError::Kind::Xpc, std::make_shared<const Http2Error>(std::move(error)));
}

// Parsing code throws through here, so callers catch a PelorusError and not a bare Http2Error.
void raise(Http2Error error) { throw to_pelorus_error(std::move(error)); }

}  // namespace pelorus::http2
