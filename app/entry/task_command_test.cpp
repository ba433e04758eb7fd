#include "cli/task_command.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process.hpp"
#include "cli/console.hpp"
#include "cli/task_lock.hpp"
#include "desktop/server/model_window_host.hpp"
#include "desktop/server/stand_in.hpp"
#include "entry/entry.hpp"
#include "platform/paths.hpp"
#include "tests/support/entry/entry_harness.hpp"

namespace valtric::entry {
namespace {

using tools::desktop::AgentScript;
using tools::desktop::StandIn;

// The entry with the task command line, in-process against the stand-in
// desktop on the harness's virtual clock.
class TaskCommand : public ::testing::Test {
 protected:
  ~TaskCommand() override {
    platform::useWindowHost(previousHost_);
    platform::useDesktop(previousDesktop_);
  }

  void start(AgentScript script = {}) {
    // Overrides whatever folder the script came with.
    script.tasksFolder = platform::applicationSupport() / "vor.avovud.ude.zoze" / "Tasks";
    auto& clock = harness.loop().virtualClock();
    standIn =
        std::make_unique<StandIn>([&clock] { return clock.now(); }, [&clock](double s) { clock.advance(s); }, script);
    host = std::make_unique<tools::desktop::ModelWindowHost>(*standIn);
    previousDesktop_ = platform::useDesktop(&standIn->model());
    previousHost_ = platform::useWindowHost(host.get());
  }

  testing::EntryResult run(std::vector<std::string> args) {
    entry::Modes modes = entry::defaultModes();
    // The hooks are read when the task runs, so a test may set them at any point before run.
    modes.task = [this] { cli::runTaskCommand(hooks); };
    return harness.run(std::move(args), modes);
  }

  testing::EntryHarness harness;
  std::unique_ptr<StandIn> standIn;
  std::unique_ptr<tools::desktop::ModelWindowHost> host;
  cli::TaskHooks hooks;

 private:
  platform::Desktop* previousDesktop_ = nullptr;
  platform::WindowHost* previousHost_ = nullptr;
};

TEST_F(TaskCommand, TitleRoadPrintsTheAnswer) {
  AgentScript script;
  script.answer = "391";
  start(script);
  auto r = run({"--json", "What is it?"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto e = nlohmann::json::parse(r.out);
  EXPECT_EQ(e["answer"], "391");
  EXPECT_EQ(e["mode"], "title");
}

TEST_F(TaskCommand, BlockedMarkerOnTheWindowRoad) {
  AgentScript refusing;
  // The spaces around the reason must be gone from the reported message.
  refusing.refusal = "  Needs a login  ";
  start(refusing);
  auto r = run({"--panel", "Mail"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "valtric-mac-cli: Needs a login\n");
}

TEST_F(TaskCommand, AnotherRunsMarkerIsAnOrdinaryAnswer) {
  AgentScript script;
  // Has the form of a marker but not this run's own, so it must be printed as an answer and end
  // with status 0.
  script.answer = "BLOCKED-0000: not ours";
  start(script);
  auto r = run({"--panel", "Mail"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "BLOCKED-0000: not ours\n");
}

TEST_F(TaskCommand, CheckWhileAnotherTaskHoldsTheLock) {
  start();
  // Held by this same process, so the lock must conflict between two openings and not just between
  // two processes.
  const int held = cli::openTaskLock();
  auto r = run({"--check", "--json"});
  // Closed before the checks, so that nothing they do can leave the lock held for later tests.
  close(held);
  EXPECT_EQ(r.status, 75);
  auto e = nlohmann::json::parse(r.out);
  EXPECT_EQ(e["retryable"], true);
  EXPECT_TRUE(standIn->model().postedKeys.empty()) << "the agent was not touched";
}

TEST_F(TaskCommand, SetupWordInstallsTheSkillFirst) {
  start();
  bool project = false;
  // Stands in for the installer: it notes the flag and reports a path, which the command then
  // prints ahead of the readiness line.
  hooks.installSkill = [&](bool p) {
    project = p;
    cli::skillPaths().push_back("./.agents/skills/valtric-mac-cli");
  };
  auto r = run({"setup", "--project"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(project);
  EXPECT_EQ(r.out,
            "Skill ready in ./.agents/skills/valtric-mac-cli\n"
            "Ready (composer ready, title replies)\n"
            "Open a new agent session and ask it to use Valtric.\n"
            "Try a real task with npx -y valtric-mac-cli --demo\n");
}

TEST_F(TaskCommand, SetupEnvelopeNamesTheSkillPaths) {
  start();
  hooks.installSkill = [](bool) { cli::skillPaths().push_back("~/.agents/skills/valtric-mac-cli"); };
  auto r = run({"setup", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto e = nlohmann::json::parse(r.out);
  EXPECT_EQ(e["skill_paths"], nlohmann::json::array({"~/.agents/skills/valtric-mac-cli"}));
  EXPECT_EQ(e["ready"], true);
}

TEST_F(TaskCommand, InstallerErrorsBecomeTheInstallerFailure) {
  start();
  // Any error that is not a Failure gives 69 and a fixed text; "disk full" is not shown.
  hooks.installSkill = [](bool) { throw std::runtime_error("disk full"); };
  auto r = run({"setup"});
  EXPECT_EQ(r.status, 69);
  EXPECT_EQ(r.err,
            "valtric-mac-cli: Could not install the bundled skill. Verify destination permissions and use --setup for "
            "app-only setup.\n");
}

TEST_F(TaskCommand, InstallerFailuresPassThrough) {
  start();
  hooks.installSkill = [](bool) {
    // In contrast, a Failure from the installer keeps its own code and message.
    throw base::Failure("A different or linked skill exists at x.", 75, "skill_conflict");
  };
  auto r = run({"setup"});
  EXPECT_EQ(r.status, 75);
  EXPECT_EQ(r.err, "valtric-mac-cli: A different or linked skill exists at x.\n");
}

TEST_F(TaskCommand, NoActivateNeedsAWarmComposer) {
  start();
  // Takes the ready composer away; as --no-activate forbids a focus switch, the command can only
  // fail.
  standIn->agent()->hideLauncher();
  auto r = run({"--no-activate", "Q"});
  EXPECT_EQ(r.status, 69);
  EXPECT_EQ(r.err,
            "valtric-mac-cli: Valtric needs keyboard focus. Use --keep-open without --no-activate if a focus switch is "
            "acceptable.\n");
}

TEST_F(TaskCommand, TitleDemandedWithoutStore) {
  AgentScript script;
  // --title insists on the title road, so without a store the run fails.
  script.taskStore = false;
  start(script);
  auto r = run({"--title", "--json", "Q"});
  EXPECT_EQ(r.status, 69);
  EXPECT_EQ(nlohmann::json::parse(r.out)["kind"], "title_store");
}

}  // namespace
}  // namespace valtric::entry
