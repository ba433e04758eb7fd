// The workspace: running applications and opening application bundles.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace valtric::platform {

// One running application as the workspace sees it. Reads look again each
// time; nothing is cached.
class RunningApplication {
 public:
  virtual ~RunningApplication() = default;

  virtual int processIdentifier() const = 0;
  virtual std::string bundleIdentifier() const = 0;
  // The path of the application's executable; none when it is unknown.
  virtual std::optional<std::string> executablePath() const { return std::nullopt; }

  virtual bool isActive() = 0;
  virtual bool isHidden() = 0;
  virtual bool isFinishedLaunching() = 0;
  virtual bool isTerminated() = 0;

  // Requests only; the change shows in later reads. Each returns whether the
  // request was accepted.
  virtual bool activate() = 0;
  virtual bool hide() = 0;
  virtual bool unhide() = 0;
};

using RunningApp = std::shared_ptr<RunningApplication>;

// An open request handed to the workspace; its completion arrives later.
class OpenRequest {
 public:
  virtual ~OpenRequest() = default;
  // The completion has arrived, whatever its outcome.
  virtual bool completed() = 0;
  virtual bool succeeded() = 0;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  // The running application with the process identifier; none when no
  // application has it or the workspace cannot tell.
  virtual RunningApp runningApplication(int pid) {
    (void)pid;
    return nullptr;
  }

  // Running applications with the bundle identifier, in the platform's order
  // (terminated ones may still be listed).
  virtual std::vector<RunningApp> runningApplications(const std::string& bundleID) = 0;

  // The location of the installed application bundle; none when not installed.
  virtual std::optional<std::string> applicationURL(const std::string& bundleID) = 0;

  // Opens the application bundle at the location with a default configuration.
  virtual std::shared_ptr<OpenRequest> openApplication(const std::string& url) = 0;
};

}  // namespace valtric::platform
