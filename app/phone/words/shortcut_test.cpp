#include "phone/words/shortcut.hpp"

#include "phone/words/phone_cli.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/failure.hpp"
#include "tests/support/phone/python_tool.hpp"
#include "tests/support/phone/service_fixture.hpp"

namespace valtric::phone::words {
namespace {

class ShortcutFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/valtric-shortcut-XXXXXX";
    folder = ::mkdtemp(pattern);
    bin = folder.parent_path() / (folder.filename().string() + "-bin");
    std::filesystem::create_directories(bin);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(bin);
  }
  std::filesystem::path script(const std::string& name, const std::string& body) {
    auto path = bin / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // A signer that copies its input to its output and notes its arguments.
  ShortcutTools tools(int signerStatus = 0, int openerStatus = 0) {
    return {script("shortcuts", "echo \"$@\" > '" + (bin / "signed-with").string() + "'\ncp \"$5\" \"$7\"\nexit " +
                                    std::to_string(signerStatus)),
            script("open", "exit " + std::to_string(openerStatus))};
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::filesystem::path folder;
  std::filesystem::path bin;  // the fake programs
};

std::string failureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const base::Failure& failure) {
    return failure.kind() + " " + std::to_string(failure.code()) + " " + failure.message();
  }
  return "none";
}

TEST_F(ShortcutFile, NeedsTravelAndWritesNothingWithout) {
  auto record = testing::travelRecord();
  record.host = record.phone = "nearby";
  EXPECT_EQ(failureOf([&] { PhoneCLI::shortcut(record, folder, tools()); }),
            "travel_required 69 The dictation shortcut needs Travel. For Wi-Fi voice control use Toggle Varora Orrin.");
  EXPECT_TRUE(files().empty());
}

TEST_F(ShortcutFile, IsSignedIntoItsPlaceAndTheUnsignedFileIsGone) {
  PhoneCLI::shortcut(testing::travelRecord(), folder, tools());
  EXPECT_EQ(files(), (std::vector<std::string>{"Valtric Remote.shortcut"}));
  std::ifstream with(bin / "signed-with");
  std::string words;
  std::getline(with, words);
  EXPECT_TRUE(words.starts_with("sign --mode people-who-know-me --input " + folder.string() + "/")) << words;
  EXPECT_TRUE(words.ends_with(".shortcut --output " + (folder / "Valtric Remote.shortcut").string())) << words;
}

TEST_F(ShortcutFile, ASignerOrOpenerThatFailsIsReportedAndLeavesNoUnsignedFile) {
  for (const std::pair<int, int>& failing : {std::pair{1, 0}, std::pair{0, 1}}) {
    EXPECT_EQ(
        failureOf([&] { PhoneCLI::shortcut(testing::travelRecord(), folder, tools(failing.first, failing.second)); }),
        "shortcut_signing 69 Shortcut signing failed. Check iCloud and Shortcuts.");
    for (const auto& name : files()) EXPECT_EQ(name, "Valtric Remote.shortcut");
  }
  // An opener that cannot even be started is the same failure, after the signing succeeded.
  auto unopenable = tools();
  unopenable.opener = bin / "absent-opener";
  EXPECT_EQ(failureOf([&] { PhoneCLI::shortcut(testing::travelRecord(), folder, unopenable); }),
            "shortcut_signing 69 Shortcut signing failed. Check iCloud and Shortcuts.");
  for (const auto& name : files()) EXPECT_EQ(name, "Valtric Remote.shortcut");
}

// Python's plistlib reads the binary workflow back.
TEST_F(ShortcutFile, TheWorkflowIsWhatPlistlibReads) {
  auto record = testing::travelRecord();
  auto file = folder / "workflow";
  auto bytes = workflow(record);
  ASSERT_TRUE(std::string(bytes.begin(), bytes.begin() + 8) == "bplist00");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto again = folder / "again";
  auto other = workflow(record);
  std::ofstream(again, std::ios::binary).write(reinterpret_cast<const char*>(other.data()), other.size());
  auto run = testing::python(R"(
import plistlib, sys
w = plistlib.load(open(sys.argv[1], 'rb'))
print(list(w))
print(w['WFWorkflowIcon'], w['WFWorkflowClientVersion'], w['WFWorkflowMinimumClientVersion'],
      w['WFWorkflowMinimumClientVersionString'], w['WFWorkflowHasShortcutInputVariables'], w['WFWorkflowTypes'])
actions = w['WFWorkflowActions']
print([a['WFWorkflowActionIdentifier'] for a in actions])
print([a['WFWorkflowActionParameters']['CustomOutputName'] for a in actions])
uuids = {a['WFWorkflowActionParameters']['UUID']: a['WFWorkflowActionParameters']['CustomOutputName'] for a in actions}
print(len(uuids), all(u == u.upper() and len(u) == 36 for u in uuids))
signing = actions[2]['WFWorkflowActionParameters']['WFTextActionText']['Value']
print(ascii(signing['string']), sorted(signing['attachmentsByRange']))
refs = [r for a in actions for v in a['WFWorkflowActionParameters'].values() if isinstance(v, dict)
        for r in ([v['Value']] if 'OutputUUID' in v.get('Value', {}) else list(v.get('Value', {}).get('attachmentsByRange', {}).values()))]
print(all(uuids[r['OutputUUID']] == r['OutputName'] for r in refs), len(refs))
body = actions[6]['WFWorkflowActionParameters']['WFNotificationActionBody']['Value']
print(ascii(body['string']), list(body['attachmentsByRange']))
print(actions[1]['WFWorkflowActionParameters']['WFURL'], actions[5]['WFWorkflowActionParameters']['WFURL'],
      actions[6]['WFWorkflowActionParameters']['WFNotificationActionSound'])
other = plistlib.load(open(sys.argv[2], 'rb'))
print(set(uuids).isdisjoint(a['WFWorkflowActionParameters']['UUID'] for a in other['WFWorkflowActions']))
)",
                             {file.string(), again.string()});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string key = record.key;
  EXPECT_EQ(run.out,
            "['WFWorkflowActions', 'WFWorkflowIcon', 'WFWorkflowTypes', 'WFWorkflowImportQuestions', "
            "'WFWorkflowInputContentItemClasses', 'WFWorkflowOutputContentItemClasses', 'WFWorkflowClientVersion', "
            "'WFWorkflowMinimumClientVersion', 'WFWorkflowMinimumClientVersionString', "
            "'WFWorkflowHasShortcutInputVariables']\n"
            "{'WFWorkflowIconStartColor': 463140863, 'WFWorkflowIconGlyphNumber': 59511} 4000.0.0 900 900 False []\n"
            "['is.workflow.actions.dictatetext', 'is.workflow.actions.downloadurl', 'is.workflow.actions.gettext', "
            "'is.workflow.actions.hash', 'is.workflow.actions.gettext', 'is.workflow.actions.downloadurl', "
            "'is.workflow.actions.notification']\n"
            "['Request', 'Challenge', 'Signature input', 'Signature', 'Message', 'Receipt', 'Status']\n"
            "7 True\n"
            "'\\ufffc\\n\\ufffc\\n" +
                key +
                "' ['{0, 1}', '{2, 1}']\n"
                "True 8\n"
                "'\\ufffc' ['{0, 1}']\n"
                "http://100.64.0.1:8421/challenge http://100.64.0.1:8421/task False\n"
                "True\n");
}

}  // namespace
}  // namespace valtric::phone::words
