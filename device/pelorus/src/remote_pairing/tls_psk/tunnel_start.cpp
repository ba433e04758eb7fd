/*
 * Runs the TLS-PSK handshake, sends the CDTunnel request as application data and turns the first
 * record that comes back into the tunnel's parameters. The steps depend on that order, and the TLS
 * stream then moves into the result, so tunnel traffic goes on with the same keys and sequence
 * numbers.
 */
#include "remote_pairing/tls_psk/tunnel_start.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/fmt/fmt.h>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "tunnel/cd_tunnel_frame.hpp"

namespace pelorus::remote_pairing::tls_psk {
namespace {

using pelorus::tunnel::kCdTunnelHeaderLength;
using pelorus::tunnel::kCdTunnelMagic;
using tls_psk::content_type::application_data;

pelorus::tunnel::TunnelInfo parse_response(ByteView content) {
  if (content.size() <= kCdTunnelHeaderLength - 1)
    throw PelorusError::unexpected_response("CDTunnel handshake response too short");
  // The size check above has to come first: it keeps the reads of magic and length inside
  // `content` and the subtraction below from wrapping around.
  if (as_text(content.first(kCdTunnelMagic.size())) != kCdTunnelMagic)
    throw PelorusError::unexpected_response("CDTunnel handshake response missing magic header");
  const std::size_t length = load_be16(content.data() + kCdTunnelMagic.size());
  if (content.size() - kCdTunnelHeaderLength < length)
    throw PelorusError::unexpected_response("CDTunnel handshake response too short");
  const ByteView body = content.subspan(kCdTunnelHeaderLength, length);
  nlohmann::json response;
  try {
    response = nlohmann::json::parse(body.begin(), body.end());
  } catch (const nlohmann::json::exception& e) {
    // Bad framing is reported as an unexpected response, but a body that isn't JSON as an internal
    // error with the parser's own text.
    throw PelorusError::internal_error(e.what());
  }
  log().debug("CDTunnel handshake response: {}", response.dump(2));
  return pelorus::tunnel::parse_tunnel_parameters(response, pelorus::tunnel::kTlsResponseTexts);
}

}  // namespace

// `key` and `random` are not owned by the coroutine, so the caller must keep both alive while it
// awaits the result.
asio::awaitable<pelorus::tunnel::CdTunnel> connect_tls_psk_tunnel_native(ReadWritePtr stream, ByteView key,
                                                                         crypto::RandomSource& random) {
  std::unique_ptr<tls_psk::TlsPskStream> tls = co_await tls_psk::tls_psk_handshake(std::move(stream), key, random);
  log().debug("Native TLS-PSK handshake complete");

  co_await tls->write_app_data(pelorus::tunnel::cdtunnel_request());
  log().debug("Sent CDTunnel handshake request via TLS");

  auto [type, body] = co_await tls->read_raw_record();
  if (type != application_data)
    throw PelorusError::internal_error(fmt::format("Expected application data, got ct={}", type));
  // The response has to fit in this one record; `parse_response` reports it as too short if its
  // stated length goes beyond it.
  const Bytes content = tls->open_record(application_data, body);
  pelorus::tunnel::TunnelInfo info = parse_response(content);
  log().debug("CDTunnel established: {}", pelorus::tunnel::debug(info));
  co_return pelorus::tunnel::CdTunnel{std::move(info), std::move(tls)};
}

}  // namespace pelorus::remote_pairing::tls_psk
