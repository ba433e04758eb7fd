// How long the companion's updater takes to answer, against Python's HTTPS server on loopback,
// each from a new connection: a whole check ("You're up to date.": fetch, parse, choose) against
// the transport's fetch of the same feed alone; and the preparation of a found 8 MB release
// (download, length and Ed25519 check, unpacking with its path checks) against its download
// alone. Printed as ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/virtual_run_loop.hpp"
#include "bench/bench_ratio.hpp"
#include "companion/update/archive_file.hpp"
#include "companion/update/installation.hpp"
#include "companion/update/qt_transport.hpp"
#include "companion/update/updater.hpp"
#include "tests/support/update/update_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace update = valtric::companion::update;
namespace testing = valtric::companion::update::testing;

// Holds the feeds, the release archive and its signing key, which all the benchmarks share.
// Members are initialised in declaration order, so `root` must stand before `publisher`, which is
// built from it.
struct Served {
  fs::path root = testing::freshFolder("update-bench");
  testing::HttpsFiles server{testing::freshFolder("update-bench-served")};
  testing::Publisher publisher{root};
  testing::FeedItem release;
  std::string upToDateFeed, newerFeed;

  Served() {
    auto entries = testing::releaseEntries("1.2.0");
    // 8 MB of program that compresses as a real one does, about half.
    std::string program;
    // The fixed seed gives the same bytes in every run. The high byte is taken because the low
    // bits of such a generator repeat after short periods. First step: 1 * 1664525 + 1013904223 =
    // 1015568748, whose top byte is 60, and 60 & 0x3f stays 60. The masked values lie in 0 to 63.
    std::uint32_t x = 1;
    for (int i = 0; i < 8 << 20; ++i) {
      x = x * 1664525 + 1013904223;
      program += char((x >> 24) & 0x3f);
    }
    entries.push_back({{"name", "Varora Orrin/valtric-mac-cli"}, {"data", program}, {"mode", 0755}});
    const fs::path archive = server.folder() / "release.zip";
    testing::zipArchive(entries, archive);
    // The archive must be complete on disk by now, since both its length and its signature are
    // taken from the file and then published in newer.xml.
    release = {"1.2.0", server.url("release.zip"), fs::file_size(archive), publisher.sign(archive)};
    // BM_CheckToAnswer expects "up to date 1.1.0" from this feed and never calls install(), so the
    // item's length and signature are only fillers.
    testing::writeFile(server.folder() / "current.xml",
                       testing::appcast({testing::FeedItem{"1.1.0", server.url("old.zip"), 1, "s"}}));
    testing::writeFile(server.folder() / "newer.xml", testing::appcast({release}));
  }
};

// Benchmark functions receive nothing but their State, so they reach the setup through this
// pointer. It points to a local of main, set before the benchmarks run.
Served* served = nullptr;

// Turns Qt's events and the loop until `done`.
void until(valtric::base::RunLoop& loop, const std::function<bool()>& done) {
  // `done` is asked between the two steps because WaitForMoreEvents blocks: if the loop's own work
  // had already finished the job, waiting first could hang with no Qt event left to come. There is
  // no time limit, so `done` must become true in the end.
  for (;;) {
    loop.runFor(0);
    if (done()) return;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

std::unique_ptr<update::Updater> updater(valtric::base::RunLoop& loop, const std::string& feed, const fs::path& root) {
  return std::make_unique<update::Updater>(
      update::testing::settingsAt(served->server.url(feed), served->publisher.publicKey),
      update::testing::environmentIn(
          loop, std::make_unique<update::QtTransport>(QByteArray::fromStdString(served->server.authority())), root,
          root / "Varora Orrin"));
}

void BM_FetchFeed(benchmark::State& state) {
  valtric::base::VirtualRunLoop loop;
  for (auto _ : state) {
    // Made inside the loop so that the connection's set-up is timed here as it is in the full
    // check, where each updater gets its own transport too.
    update::QtTransport transport(QByteArray::fromStdString(served->server.authority()));
    bool done = false;
    transport.fetch(served->server.url("current.xml"), 1 << 20, [&](update::Transport::Fetched) { done = true; });
    until(loop, [&] { return done; });
  }
}
// Real time, because this thread mostly waits for the server, and CPU time would leave that
// waiting out.
BENCHMARK(BM_FetchFeed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckToAnswer(benchmark::State& state) {
  valtric::base::VirtualRunLoop loop;
  for (auto _ : state) {
    auto check = updater(loop, "current.xml", served->root);
    testing::RecordingUser user;
    check->start(user, {});
    check->checkForUpdates();
    until(loop, [&] { return !user.told.empty(); });
    // until() returned only once a message was there, so front() is valid. Another answer, such as
    // an error, marks the run as failed with its text instead of passing for a timing.
    if (user.told.front() != "up to date 1.1.0") state.SkipWithError(user.told.front().c_str());
  }
}
BENCHMARK(BM_CheckToAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadRelease(benchmark::State& state) {
  valtric::base::VirtualRunLoop loop;
  const fs::path folder = testing::freshFolder("update-bench-download");
  int n = 0;
  for (auto _ : state) {
    update::QtTransport transport(QByteArray::fromStdString(served->server.authority()));
    update::ArchiveFile file(folder / std::to_string(++n));
    bool done = false;
    // Served's constructor filled in the length, so the optional can be dereferenced.
    transport.download(served->release.url, *served->release.length, file, {},
                       [&](std::optional<update::TransferFailure>) { done = true; });
    until(loop, [&] { return done; });
    // Deleting the archive is kept out of the timing. Without the removal, the folder would grow
    // by a whole release with each iteration.
    state.PauseTiming();
    fs::remove(folder / std::to_string(n));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DownloadRelease)->Unit(benchmark::kMillisecond)->UseRealTime();

// From "Install and Relaunch" on the offer to the relaunch question (the companion says no, so
// nothing is installed).
void BM_PrepareRelease(benchmark::State& state) {
  valtric::base::VirtualRunLoop loop;
  const fs::path root = testing::freshFolder("update-bench-prepare");
  // The installed version must be lower than the feed's 1.2.0 for an offer to come. One
  // installation serves all iterations, since the refused relaunch leaves it in place.
  testing::installRelease(root / "Varora Orrin", "1.1.0");
  for (auto _ : state) {
    // The check up to the offer runs with the clock stopped. Its answer is the first message, so
    // the timed part runs from install() until a second one arrives.
    state.PauseTiming();
    auto prepare = updater(loop, "newer.xml", root);
    testing::RecordingUser user;
    prepare->start(user, {[] { return false; }, [] {}});
    prepare->checkForUpdates();
    until(loop, [&] { return !user.told.empty(); });
    state.ResumeTiming();
    prepare->install();
    until(loop, [&] { return user.told.size() > 1; });
    if (user.told.back() != "waiting") state.SkipWithError(user.told.back().c_str());
    state.PauseTiming();
    // Destroyed explicitly while the clock is stopped; left to the end of the scope, its clean-up
    // would come after ResumeTiming and be counted.
    prepare.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PrepareRelease)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Qt's event processing and networking need the application object, so it comes before the setup
  // and the first transport.
  testing::application();
  Served setup;
  served = &setup;
  bench::RatioReporter reporter;
  bench::run_benchmarks(argc, argv, reporter);
  if (auto t = reporter.time("BM_CheckToAnswer")) std::printf("check to its answer: %.1f ms\n", *t);
  // A benchmark left out by a command-line filter has no result, and its line is then not printed.
  // With 6 ms for the check and 4 ms for the fetch, this prints 1.50.
  if (auto r = reporter.ratio("BM_CheckToAnswer", "BM_FetchFeed"))
    std::printf("check to its answer / the feed's fetch alone: %.2f\n", *r);
  if (auto r = reporter.ratio("BM_PrepareRelease", "BM_DownloadRelease"))
    std::printf("download, check and unpack of 8 MB / the download alone: %.2f\n", *r);
  return 0;
}
