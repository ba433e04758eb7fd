#include "remote_pairing/tls_psk/handshake.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/stream_protocol.hpp>
#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"
#include "core/streams.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tests/support/tunnel/openssl_psk_server.hpp"

namespace pelorus::remote_pairing::tls_psk {
namespace {

using pelorus::testing::OpensslPskServer;

Bytes test_key(std::uint8_t seed) {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 31 + i);
    return key;
}

struct SuiteCase {
    const char* name;
    const char* openssl_cipher;
    CipherSuite suite;
    const char* identity_hint;
};

class TlsPskAgainstOpenSsl : public pelorus::testing::AsyncTest, public ::testing::WithParamInterface<SuiteCase> {
protected:
    ReadWritePtr client_end(OpensslPskServer& server) {
        asio::local::stream_protocol::socket socket(io);
        socket.assign(asio::local::stream_protocol(), server.release_client());
        return std::make_unique<UnixStream>(std::move(socket));
    }
};

TEST_P(TlsPskAgainstOpenSsl, HandshakeCompletesAndDataMovesBothWays) {
    const Bytes key = test_key(1);
    OpensslPskServer server(key, GetParam().openssl_cipher, GetParam().identity_hint);
    Bytes sent(100000);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));

    const Bytes echoed = run([&]() -> asio::awaitable<Bytes> {
        auto stream = co_await tls_psk_handshake(client_end(server), key);
        EXPECT_EQ(stream->write_seq(), 1u);
        Bytes got;
        auto reader = [&]() -> asio::awaitable<void> {
            std::uint8_t buffer[7000];
            while (got.size() < sent.size()) {
                const std::size_t n = co_await stream->read_some(buffer);
                if (n == 0) break;
                got.insert(got.end(), buffer, buffer + n);
            }
        };
        using namespace asio::experimental::awaitable_operators;
        co_await (stream->write_app_data(sent) && reader());
        EXPECT_EQ(stream->write_seq(), 1u + 7u);  // 100,000 bytes in 16,384-byte records
        co_return got;
    }());
    EXPECT_EQ(echoed, sent);
    server.join();
    EXPECT_EQ(server.failure(), "");
    EXPECT_EQ(server.cipher(), GetParam().openssl_cipher);
}

TEST_P(TlsPskAgainstOpenSsl, WrongKeyEndsInTheServersAlert) {
    OpensslPskServer server(test_key(1), GetParam().openssl_cipher, GetParam().identity_hint);
    try {
        run(tls_psk_handshake(client_end(server), test_key(2)));
        FAIL() << "handshake with a wrong key succeeded";
    } catch (const PelorusError& e) {
        EXPECT_EQ(e.kind(), PelorusError::Kind::InternalError);
        EXPECT_EQ(e.text(), "TLS Alert after Finished: level=2 desc=20");
    }
    server.join();
    EXPECT_FALSE(server.handshake_done());
}

INSTANTIATE_TEST_SUITE_P(
    BothSuites, TlsPskAgainstOpenSsl,
    ::testing::Values(SuiteCase{"Aes128", "PSK-AES128-CBC-SHA", CipherSuite::Aes128CbcSha, ""},
                      SuiteCase{"Aes256", "PSK-AES256-CBC-SHA384", CipherSuite::Aes256CbcSha384, ""},
                      SuiteCase{"Aes128WithHint", "PSK-AES128-CBC-SHA", CipherSuite::Aes128CbcSha, "phone"},
                      SuiteCase{"Aes256WithHint", "PSK-AES256-CBC-SHA384", CipherSuite::Aes256CbcSha384, "phone"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelorus::remote_pairing::tls_psk
