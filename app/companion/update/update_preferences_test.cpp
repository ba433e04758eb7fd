/*
 * Exercises the preferences through real files in a fresh folder. One test saves and loads a full
 * set of choices, one feeds a table of absent, damaged and out-of-range contents to the loader,
 * and one saves where no file can be made.
 */
#include "companion/update/update_preferences.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/update/update_fixture.hpp"

namespace valtric::companion::update {
namespace {

TEST(UpdatePreferences, SavedChoicesComeBack) {
  const auto file = testing::freshFolder("preferences") / UpdatePreferences::fileName;
  UpdatePreferences chosen;
  // The values set here differ from the defaults, so a field that was not saved or not read back
  // would show.
  chosen.automaticChecks = false;
  chosen.automaticDownloads = true;
  chosen.checkInterval = 7200;
  // The half second is exact in binary, so the comparison after the trip through JSON text can be
  // for equality.
  chosen.lastCheck = 1767225600.5;
  ASSERT_TRUE(chosen.save(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto read = UpdatePreferences::load(file);
  EXPECT_FALSE(read.automaticChecks);
  EXPECT_TRUE(read.automaticDownloads);
  EXPECT_EQ(read.checkInterval, 7200);
  EXPECT_EQ(read.lastCheck, 1767225600.5);
}

TEST(UpdatePreferences, WhatCannotBeReadKeepsTheDefaults) {
  const auto folder = testing::freshFolder("preferences");
  struct Case {
    const char* content;
    bool checks, downloads;
    double interval;
    bool lastCheck;
  };
  const double day = UpdatePreferences::defaultInterval;
  // In the last two rows 60 is raised to an hour and -5 leaves the last check unset, while 0 keeps
  // the default day without spoiling the valid fields beside it.
  for (const Case& c : {
           Case{nullptr, true, false, day, false},  // no file
           Case{"", true, false, day, false},
           Case{"{not json", true, false, day, false},
           Case{"[true]", true, false, day, false},
           Case{R"({"automaticChecks":"no","automaticDownloads":1,"checkInterval":"daily"})", true, false, day, false},
           Case{R"({"checkInterval":60,"lastCheck":-5})", true, false, UpdatePreferences::shortestInterval, false},
           Case{R"({"checkInterval":0,"automaticDownloads":true,"lastCheck":12})", true, true, day, true},
       }) {
    const auto file = folder / "updates.json";
    // The rows share one path, so the file of the row before has to go.
    std::filesystem::remove(file);
    if (c.content) testing::writeFile(file, c.content);
    const auto read = UpdatePreferences::load(file);
    EXPECT_EQ(read.automaticChecks, c.checks) << (c.content ? c.content : "none");
    EXPECT_EQ(read.automaticDownloads, c.downloads) << (c.content ? c.content : "none");
    EXPECT_EQ(read.checkInterval, c.interval) << (c.content ? c.content : "none");
    EXPECT_EQ(read.lastCheck.has_value(), c.lastCheck) << (c.content ? c.content : "none");
  }
}

TEST(UpdatePreferences, AnUnwritableFolderIsReportedNotFatal) {
  UpdatePreferences preferences;
  // The temporary file cannot be opened in a missing folder, so save() returns false before it
  // renames anything.
  EXPECT_FALSE(preferences.save("/nonexistent-folder/updates.json"));
}

}  // namespace
}  // namespace valtric::companion::update
