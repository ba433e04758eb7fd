// The transport against Python's HTTPS server on loopback.
#include "companion/update/qt_transport.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "base/virtual_run_loop.hpp"
#include "companion/update/archive_file.hpp"
#include "tests/support/update/update_fixture.hpp"

namespace valtric::companion::update {
namespace {

namespace fs = std::filesystem;

class QtTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::application();
    server = new testing::HttpsFiles(testing::freshFolder("served"));
    testing::writeFile(server->folder() / "feed.xml", "<rss/>");
    testing::writeFile(server->folder() / "archive.zip", std::string(300000, 'z'));
  }
  static void TearDownTestSuite() { delete server; }

  Transport::Fetched fetch(const std::string& url, std::size_t limit = 1 << 20, bool trusted = true) {
    QtTransport transport(trusted ? QByteArray::fromStdString(server->authority()) : QByteArray());
    std::optional<Transport::Fetched> answer;
    transport.fetch(url, limit, [&](Transport::Fetched fetched) { answer = std::move(fetched); });
    EXPECT_TRUE(testing::until(loop, [&] { return answer.has_value(); }));
    return answer.value_or(TransferFailure::unreachable);
  }
  std::optional<TransferFailure> download(const std::string& url, std::uint64_t length, ArchiveFile& file) {
    QtTransport transport(QByteArray::fromStdString(server->authority()));
    std::optional<std::optional<TransferFailure>> answer;
    transport.download(url, length, file, {}, [&](std::optional<TransferFailure> failure) { answer = failure; });
    EXPECT_TRUE(testing::until(loop, [&] { return answer.has_value(); }));
    return answer.value_or(TransferFailure::unreachable);
  }

  static inline testing::HttpsFiles* server = nullptr;
  base::VirtualRunLoop loop;
  fs::path folder = testing::freshFolder("downloads");
};

TEST_F(QtTransportTest, FetchesOverHttpsWithinItsLimit) {
  EXPECT_EQ(std::get<std::string>(fetch(server->url("feed.xml"))), "<rss/>");
  struct Case {
    const char* what;
    std::string url;
    std::size_t limit;
    bool trusted;
    TransferFailure failure;
  };
  for (const auto& c : {
           Case{"missing", server->url("missing.xml"), 1 << 20, true, TransferFailure::serverError},
           Case{"over the limit", server->url("archive.zip"), 1000, true, TransferFailure::tooLarge},
           Case{"unknown certificate", server->url("feed.xml"), 1 << 20, false, TransferFailure::untrusted},
           Case{"plain HTTP elsewhere", "http://updates.invalid/feed.xml", 1 << 20, true, TransferFailure::insecure},
           Case{"redirected to plain HTTP", server->url("away/feed.xml"), 1 << 20, true, TransferFailure::insecure},
       }) {
    const auto answer = fetch(c.url, c.limit, c.trusted);
    ASSERT_TRUE(std::holds_alternative<TransferFailure>(answer)) << c.what;
    EXPECT_EQ(std::get<TransferFailure>(answer), c.failure) << c.what;
  }
}

TEST_F(QtTransportTest, DownloadsExactlyTheLengthGiven) {
  {
    ArchiveFile file(folder / "whole.zip");
    EXPECT_EQ(download(server->url("archive.zip"), 300000, file), std::nullopt);
  }
  EXPECT_EQ(testing::readFile(folder / "whole.zip"), std::string(300000, 'z'));
  struct Case {
    const char* what;
    std::string path;
    std::uint64_t length;
    TransferFailure failure;
  };
  for (const auto& c : {
           Case{"longer than the feed says", "archive.zip", 299999, TransferFailure::wrongLength},
           Case{"shorter than the feed says", "archive.zip", 300001, TransferFailure::wrongLength},
           Case{"broken off half-way", "cut/archive.zip", 300000, TransferFailure::cutShort},
           Case{"missing", "missing.zip", 10, TransferFailure::serverError},
       }) {
    ArchiveFile file(folder / (std::string(c.what) + ".zip"));
    EXPECT_EQ(download(server->url(c.path), c.length, file), c.failure) << c.what;
    EXPECT_LE(file.size(), c.length) << c.what;
  }
  ArchiveFile full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  EXPECT_EQ(download(server->url("archive.zip"), 300000, full), TransferFailure::diskFull);
}

TEST_F(QtTransportTest, ACancelledDownloadSaysSo) {
  QtTransport transport(QByteArray::fromStdString(server->authority()));
  ArchiveFile file(folder / "cancelled.zip");
  std::optional<std::optional<TransferFailure>> answer;
  transport.download(server->url("archive.zip"), 300000, file, {},
                     [&](std::optional<TransferFailure> failure) { answer = failure; });
  transport.cancel();
  ASSERT_TRUE(testing::until(loop, [&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, TransferFailure::cancelled);
}

TEST(SecureAddress, HttpsOrLoopbackOnly) {
  for (const char* url : {"https://orrin.valtric.app/appcast.xml", "https://127.0.0.1:8443/a", "http://127.0.0.1:80/a",
                          "http://127.1.2.3/a", "http://[::1]:8080/a", "HTTPS://orrin.valtric.app/"})
    EXPECT_TRUE(secureAddress(url)) << url;
  for (const char* url : {"http://orrin.valtric.app/appcast.xml", "http://localhost/a", "http://10.0.0.1/a",
                          "ftp://orrin.valtric.app/a", "file:///etc/passwd", "https:///a", "not a url",
                          "https://user:secret@orrin.valtric.app/", "http://[::ffff:8.8.8.8]/", ""})
    EXPECT_FALSE(secureAddress(url)) << url;
}

}  // namespace
}  // namespace valtric::companion::update
