// Checking app packages made by Python's zipfile and plistlib and by Info-ZIP zip.
#include "apps/install_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <variant>

#include "brindle_device.h"
#include "frame/operation_failure.hpp"
#include "apps/install_estimates.hpp"
#include "tests/support/brindle/own_device.hpp"
#include "tests/support/brindle/packages.hpp"

namespace brindle_device::apps {

using namespace frame;

namespace {

using testing::info_plist;
using testing::info_zip;
using testing::PackageFolder;
using testing::python_zip;
using testing::take;

// The bundle identifier, or the failure text.
std::string checked(const std::string& path, const IpaLimits& limits = {}) {
  // Both outcomes become one string, so a table row can hold either and a single EXPECT_EQ
  // compares the whole answer, the failure's full wording included.
  try {
    return "bundle " + ipa_checked(path, limits);
  } catch (const OperationFailure& failure) {
    return failure.text();
  }
}

// One archive and its answer. The body is Python source that python_zips runs to build the
// archive, so its quotes and newlines have to stay valid in both languages.
struct ZipCase {
  const char* what;
  const char* body;
  // "bundle <id>", or the reason behind "<path> isn't an app's .ipa: ".
  std::string expected;
};

TEST(IpaCheck, FindsTheOneAppAndItsBundleInArchivesOfPythonsZipfile) {
  // The shared tail of the refusals for something beside the app. A stray entry met before the app
  // is named alone; one met after it is named "beside A.app", so the entries' order in a body
  // decides the wording.
  const std::string beside_a = ": it holds one app (.app) and nothing else";
  const ZipCase cases[] = {
      {"XML Info.plist", "put('Payload/A.app/Info.plist', plist('com.example.a'))", "bundle com.example.a"},
      {"binary Info.plist", "put('Payload/A.app/Info.plist', plist('com.example.b', True))", "bundle com.example.b"},
      {"folder entries",
       "put('Payload/'); put('Payload/A.app/'); put('Payload/A.app/A', b'x'); "
       "put('Payload/A.app/Info.plist', plist('com.a'))",
       "bundle com.a"},
      {"hidden files beside the app",
       "put('Payload/.DS_Store'); put('Payload/A.app/Info.plist', plist('com.a')); put('Payload/._A.app.bundle_x')",
       "bundle com.a"},
      {"Info.plists deeper down are not the app's",
       "put('Payload/A.app/Frameworks/F.framework/Info.plist', plist('com.f')); "
       "put('Payload/A.app/Info.plist', plist('com.a'))",
       "bundle com.a"},
      {"a stray README", "put('Payload/README'); put('Payload/A.app/Info.plist', plist('com.a'))",
       "Payload/README" + beside_a},
      {"a README after the app", "put('Payload/A.app/Info.plist', plist('com.a')); put('Payload/README')",
       "Payload/README beside A.app" + beside_a},
      {"two apps", "put('Payload/A.app/Info.plist', plist('com.a')); put('Payload/B.app/Info.plist', plist('com.b'))",
       "Payload/B.app beside A.app" + beside_a},
      {"a hidden bundle", "put('Payload/.x.bundle'); put('Payload/A.app/Info.plist', plist('com.a'))",
       "Payload/.x.bundle" + beside_a},
      {"an empty Payload", "put('Payload/')", "no Payload/<name>.app in it"},
      {"nothing under Payload", "put('README', b'hello'); put('A.app/Info.plist', plist('com.a'))",
       "no Payload/<name>.app in it"},
      {"a name that isn't UTF-8",
       "put('Payload/A.app/Info.plist', plist('com.a')); put('Payload/A.app/N'); "
       "raw(b'A.app/N', b'A.app/\\xff')",
       "a name in it isn't UTF-8"},
      {"an Info.plist in the wrong place first",
       "put('Other/A.app/Info.plist', plist('com.other')); put('Payload/A.app/Info.plist', plist('com.a'))",
       "Payload/A.app/Info.plist is where the app's Info.plist would be looked for"},
      {"an Info.plist in the wrong place after the app's",
       "put('Payload/A.app/Info.plist', plist('com.a')); put('Other/A.app/Info.plist', plist('com.other'))",
       "bundle com.a"},
      {"an Info.plist without a bundle", "put('Payload/A.app/Info.plist', plistlib.dumps({'CFBundleName': 'A'}))",
       "no Info.plist where the app's is looked for says a bundle identifier"},
      {"an Info.plist that is an array", "put('Payload/A.app/Info.plist', plistlib.dumps(['com.a']))",
       "no Info.plist where the app's is looked for says a bundle identifier"},
      {"a bundle that is no text", "put('Payload/A.app/Info.plist', plistlib.dumps({'CFBundleIdentifier': 7}))",
       "no Info.plist where the app's is looked for says a bundle identifier"},
      {"an unpacked total of exactly 4 GiB",
       "put('Payload/A.app/Info.plist', plist('com.a')); put('Payload/A.app/p1'); put('Payload/A.app/p2')\n"
       "declare('Payload/A.app/p1', 2**31); declare('Payload/A.app/p2', 2**31 - sizes())",
       "bundle com.a"},
      {"one byte over 4 GiB",
       "put('Payload/A.app/Info.plist', plist('com.a')); put('Payload/A.app/p1'); put('Payload/A.app/p2')\n"
       "declare('Payload/A.app/p1', 2**31); declare('Payload/A.app/p2', 2**31 - sizes() + 1)",
       "it says it unpacks to 4096 MB, more than 4096 MB"},
      {"a zip bomb by its declared total",
       "put('Payload/A.app/Info.plist', plist('com.a'))\n"
       "for i in range(3): put('Payload/A.app/b%d' % i); declare('Payload/A.app/b%d' % i, 0xFFFFFFFE)",
       "it says it unpacks to 12288 MB, more than 4096 MB"},
      {"an Info.plist that says it is huge",
       "put('Payload/A.app/Info.plist', plist('com.a')); declare('Payload/A.app/Info.plist', 1048577)",
       "Payload/A.app/Info.plist is more than 1024 KB"},
  };
  // The bodies go to python_zips in one call, and archives[i] is taken to belong to cases[i], so
  // the order must not change between the two.
  std::vector<std::string> bodies;
  for (const ZipCase& c : cases) bodies.push_back(c.body);
  const std::vector<pelorus::Bytes> archives = testing::python_zips(bodies);
  PackageFolder folder;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const ZipCase& c = cases[i];
    // The same file name serves every case, so each archive has to be checked before the next one
    // is written.
    const std::string path = folder.file("case.ipa", archives[i]);
    // A row starting with "bundle " is the whole answer; any other is only the reason and gets the
    // path in front. "no Payload/<name>.app in it" is thus compared as "<path> isn't an app's
    // .ipa: no Payload/<name>.app in it".
    const std::string expected =
        c.expected.starts_with("bundle ") ? c.expected : path + " isn't an app's .ipa: " + c.expected;
    EXPECT_EQ(checked(path), expected) << c.what;
  }
}

// Tries both sides of the Info.plist limit: 2048 bytes pass under a limit of 2048, and 2049 are
// refused.
TEST(IpaCheck, ReadsAnInfoPlistUpToItsLimitAndNoFurther) {
  PackageFolder folder;
  // The first number keeps the default total for all entries, so the limit that bites here is the
  // second one, for the Info.plist.
  const IpaLimits small{4'294'967'296, 2048};
  // A plist padded with trailing white space to exactly the size wanted.
  auto sized = [](int size) {
    // Builds Python text that appends size - len(d) newlines. The size must be at least the
    // plist's own length: Python turns a negative count into no padding, and the file would then
    // be longer than asked for.
    return "d = plist('com.a'); put('Payload/A.app/Info.plist', d + b'\\n' * (" + std::to_string(size) + " - len(d)))";
  };
  const std::vector<pelorus::Bytes> archives =
      testing::python_zips({sized(2048), sized(2049), "put('Payload/A.app/Info.plist', b'\\0' * (100 << 20))"});
  const std::string at_limit = folder.file("at.ipa", archives[0]);
  EXPECT_EQ(checked(at_limit, small), "bundle com.a");
  const std::string over = folder.file("over.ipa", archives[1]);
  // The limit is told in whole KB, so 2048 bytes read as "2 KB" although the entry is only one
  // byte longer.
  EXPECT_EQ(checked(over, small), over + " isn't an app's .ipa: Payload/A.app/Info.plist is more than 2 KB");
  // 100 MiB of zeros packed into about 100 KB: refused by what it declares, never unpacked.
  const std::string bomb = folder.file("bomb.ipa", archives[2]);
  // The default limits apply here. 100 << 20 is 104,857,600 bytes, far below the 4 GiB total but
  // above 1,048,576, so the refusal comes from the Info.plist limit and names 1024 KB.
  EXPECT_EQ(checked(bomb), bomb + " isn't an app's .ipa: Payload/A.app/Info.plist is more than 1024 KB");
}

// A file that can't be opened gives the system's error after the path, while one that opens but
// holds no usable archive or plist gives "isn't an app's .ipa" with the reason.
TEST(IpaCheck, NamesWhatIsWrongWithAFileThatIsNoArchive) {
  PackageFolder folder;
  // The path is only put together and nothing is written there, so opening it fails.
  const std::string missing = (folder.path() / "missing.ipa").string();
  EXPECT_EQ(checked(missing), missing + ": No such file or directory (os error 2)");
  const std::string text = folder.file("text.ipa", std::string_view("not a zip archive at all"));
  EXPECT_EQ(checked(text), text + " isn't an app's .ipa: Not a zip archive");
  const std::string broken = folder.file("broken.ipa", python_zip("put('Payload/A.app/Info.plist', b'<plist><dict>')"));
  // The parser's own words follow the last colon, so the test compares just the part before them
  // and prints the full text when that differs.
  EXPECT_TRUE(checked(broken).starts_with(broken + " isn't an app's .ipa: Payload/A.app/Info.plist isn't a plist: "))
      << checked(broken);
}

TEST(IpaCheck, FindsTheBundleInArchivesOfInfoZip) {
  PackageFolder folder;
  // The two escaped bytes are the UTF-8 form of an accented e, so the app's name goes beyond ASCII
  // and still has to be matched. The plist is a binary one here.
  folder.file("good/Payload/Caf\xc3\xa9.app/Info.plist", info_plist("com.example.cafe", true));
  folder.file("good/Payload/Caf\xc3\xa9.app/Caf\xc3\xa9", std::string_view("binary"));
  EXPECT_EQ(checked(info_zip(folder, "good")), "bundle com.example.cafe");

  folder.file("two/Payload/A.app/Info.plist", info_plist("com.a"));
  folder.file("two/Payload/B.app/Info.plist", info_plist("com.b"));
  const std::string two = info_zip(folder, "two");
  // zip takes the folders in the order the file system lists them.
  const std::string one_app = ": it holds one app (.app) and nothing else";
  const std::string not_ipa = two + " isn't an app's .ipa: ";
  // Whichever app comes second in the archive is the one refused, so both orders are accepted.
  EXPECT_THAT(checked(two), ::testing::AnyOf(not_ipa + "Payload/B.app beside A.app" + one_app,
                                             not_ipa + "Payload/A.app beside B.app" + one_app));

  folder.file("odd/Payload/A.app/Info.plist", info_plist("com.a"));
  // The byte 0xFF occurs nowhere in valid UTF-8. The file system under the test folder has to
  // accept such a name for this case to be built at all.
  folder.file("odd/Payload/A.app/\xff", std::string_view("x"));
  const std::string odd = info_zip(folder, "odd");
  EXPECT_EQ(checked(odd), odd + " isn't an app's .ipa: a name in it isn't UTF-8");
}

// Unlike ipa_checked, app_bundle reports no reason: an unreadable plist, a plist without the
// identifier and a missing folder all come back as nullopt.
TEST(AppFolder, GivesTheBundleOfItsOwnInfoPlistOrNone) {
  PackageFolder folder;
  folder.file("xml.app/Info.plist", info_plist("com.example.xml"));
  folder.file("binary.app/Info.plist", info_plist("com.example.binary", true));
  folder.file("garbage.app/Info.plist", std::string_view("garbage"));
  // The only Info.plist lies one folder down, which must not count as the app's own.
  folder.file("deeper.app/Sub/Info.plist", info_plist("com.example.deeper"));
  folder.file("nobundle.app/Info.plist",
              pelorus::testing::run_python("import plistlib, sys\nsys.stdout.buffer.write(plistlib.dumps({'A': 1}))"));
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"xml.app", "com.example.xml"}, {"binary.app", "com.example.binary"}, {"garbage.app", std::nullopt},
      {"deeper.app", std::nullopt},   {"nobundle.app", std::nullopt},       {"missing.app", std::nullopt},
  };
  for (const auto& [name, bundle] : cases) EXPECT_EQ(app_bundle((folder.path() / name).string()), bundle) << name;
}

// The size is cut down to whole MiB before the seconds are worked out. 1,048,575 bytes count as 0
// and keep the base of 300 seconds, one byte more gives 315, and 3 MiB give 300 + 3 * 15 = 345
// with or without 5 extra bytes.
TEST(InstallEstimates, CountWholeMegabytesAndFifteenSecondsEach) {
  const std::pair<std::uint64_t, Estimates> cases[] = {
      {0, {0, 300}},
      {1'048'575, {0, 300}},
      {1'048'576, {1, 315}},
      {3 * 1'048'576, {3, 345}},
      {3 * 1'048'576 + 5, {3, 345}},
  };
  for (const auto& [size, expected] : cases) {
    const Estimates got = estimates_of(size);
    EXPECT_EQ(got.megabytes, expected.megabytes) << size;
    EXPECT_EQ(got.seconds, expected.seconds) << size;
  }
}

// The two files inside add up to 1000 + 24 = 1024 bytes. Following the file link would add 5000
// more.
TEST(InstallEstimates, SizeAFolderByItsRegularFilesWithoutFollowingLinks) {
  PackageFolder folder;
  folder.file("A.app/A", std::string(1000, 'a'));
  folder.file("A.app/Sub/B", std::string(24, 'b'));
  folder.file("outside", std::string(5000, 'o'));
  std::filesystem::create_symlink(folder.path() / "outside", folder.path() / "A.app/link");
  // This link leads back to the folder that holds A.app, so a walk that followed it would come to
  // A.app again and count its files more than once.
  std::filesystem::create_directory_symlink(folder.path(), folder.path() / "A.app/Sub/loop");
  EXPECT_EQ(package_size((folder.path() / "A.app").string()), 1024u);
  // A path that is no folder takes the other branch and gives the file's own length; a missing one
  // gives 0 instead of failing.
  EXPECT_EQ(package_size((folder.path() / "outside").string()), 5000u);
  EXPECT_EQ(package_size((folder.path() / "missing").string()), 0u);
  // A 3 MiB sparse package, as large as it says.
  const std::string sparse = folder.file("big.ipa", std::string_view());
  // Truncating an empty file upwards sets its length without writing data, and the length is what
  // the estimate goes by.
  ASSERT_EQ(::truncate(sparse.c_str(), 3 * 1'048'576), 0);
  EXPECT_EQ(install_given(sparse).seconds, 345u);
}

TEST(AppChecked, AnswersWithTheBundleAndEstimatesOrTheInvalidForm) {
  PackageFolder folder;
  // The identifier holds quote characters, which the reply has to escape to stay valid JSON.
  const std::string ipa =
      folder.file("A.ipa", python_zip("put('Payload/A.app/Info.plist', plist('com.example.\"q\"'))"));
  EXPECT_EQ(take(br_app_checked(ipa.c_str())),
            R"({"ok":true,"bundle":"com.example.\"q\"","megabytes":0,"seconds":300})");
  const std::string app = folder.folder("Bare.app");
  // A folder without an Info.plist is still an accepted package: ok stays true and the bundle is
  // null, whereas an archive without an identifier is refused.
  EXPECT_EQ(take(br_app_checked(app.c_str())), R"({"ok":true,"bundle":null,"megabytes":0,"seconds":300})");
  const std::string stray = folder.file("B.ipa", python_zip("put('Payload/README')"));
  // A refused package carries "invalid":true beside the error, which tells it apart from the bad
  // arguments below.
  EXPECT_EQ(take(br_app_checked(stray.c_str())),
            R"({"ok":false,"invalid":true,"error":")" + stray +
                R"( isn't an app's .ipa: Payload/README: it holds one app (.app) and nothing else"})");
  EXPECT_EQ(take(br_app_checked(nullptr)), R"({"ok":false,"error":"bad arguments"})");
  // A path that isn't UTF-8 gets the same answer as a null one, without the "invalid" member.
  EXPECT_EQ(take(br_app_checked("/tmp/\xff.ipa")), R"({"ok":false,"error":"bad arguments"})");
}

}  // namespace
}  // namespace brindle_device::apps
