#include "tunnel/cd_tunnel.hpp"

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "tunnel/cd_tunnel_frame.hpp"

namespace pelorus::tunnel {

asio::awaitable<CdTunnel> cdtunnel_handshake(ReadWritePtr stream) {
  if (!stream) throw PelorusError(PelorusError::Kind::NoEstablishedConnection);
  co_await write_all_flush(*stream, cdtunnel_request());
  log().debug("Sent CDTunnel handshake request");

  std::uint8_t magic[kCdTunnelMagic.size()];
  co_await read_exact_into(*stream, magic);
  if (as_text(magic) != kCdTunnelMagic)
    throw PelorusError::unexpected_response("invalid CDTunnel magic in handshake response");
  std::uint8_t length[2];
  co_await read_exact_into(*stream, length);
  const Bytes body = co_await read_exact(*stream, load_be16(length));

  nlohmann::json response;
  try {
    response = nlohmann::json::parse(body.begin(), body.end());
  } catch (const nlohmann::json::exception& e) {
    throw PelorusError::json(e.what());
  }
  log().debug("CDTunnel handshake response: {}", response.dump(2));
  TunnelInfo info = parse_tunnel_parameters(response, kHandshakeResponseTexts);
  log().debug("CDTunnel established: {}", debug(info));
  co_return CdTunnel{std::move(info), std::move(stream)};
}

asio::awaitable<CoreDeviceProxy> CoreDeviceProxy::from_stream(Pelorus connection) {
  ReadWritePtr socket = std::move(connection).get_socket();
  // Awaited into a local first: g++ 12 frees a braced temporary around a co_await twice.
  CdTunnel tunnel = co_await cdtunnel_handshake(std::move(socket));
  co_return CoreDeviceProxy{std::move(tunnel)};
}

}  // namespace pelorus::tunnel
