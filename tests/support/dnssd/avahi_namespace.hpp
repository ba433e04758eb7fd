// A network namespace of the test's own with a system bus and an avahi-daemon in it
// (avahi_namespace.sh). The daemon is reached over that bus alone: DBUS_SYSTEM_BUS_ADDRESS of
// this process points there, so Avahi's client library, avahi-browse and avahi-publish all talk
// to it. libdbus reads that variable once per process, so a test program has one namespace,
// `shared()`, made on first use. The namespace holds PID 1 of its own, so every process in it
// ends with the helper, whatever becomes of the test.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/cli/child_process.hpp"

namespace valtric::testing {

class AvahiNamespace {
 public:
  static AvahiNamespace& shared() {
    static AvahiNamespace one;
    return one;
  }

  AvahiNamespace() {
    for (const char* tool : {"/usr/sbin/avahi-daemon", "/usr/bin/dbus-daemon", "/usr/bin/unshare",
                             "/usr/bin/avahi-browse", "/usr/bin/avahi-publish"}) {
      if (::access(tool, X_OK) != 0) {
        reason_ = std::string(tool) + " is not installed";
        return;
      }
    }
    char pattern[] = "/tmp/valtric-avahi-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      reason_ = "no temporary folder";
      return;
    }
    dir_ = pattern;
    const std::string script = std::string(VALTRIC_SOURCE_DIR) + "/tests/support/dnssd/avahi_namespace.sh";
    helper_ = std::make_unique<ChildProcess>(
        "/usr/bin/unshare", std::vector<std::string>{"--net", "--mount", "--propagation", "private", "--pid", "--fork",
                                                     "--kill-child", "/bin/bash", script, dir_.string()});
    if (!helper_->waitForErr("ready", std::chrono::seconds(8))) {
      reason_ = "no avahi-daemon in a namespace of the test's own: " + helper_->err();
      helper_.reset();
      return;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress().c_str(), 1);
  }

  ~AvahiNamespace() {
    helper_.reset();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  bool available() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }
  std::string busAddress() const { return "unix:path=" + (dir_ / "bus").string(); }

  // The helper's process: its /proc entry leads into the namespaces.
  pid_t helperPid() const { return helper_ ? helper_->pid() : -1; }

  // A tool run against the namespace's daemon, to completion; its standard output.
  std::string run(const std::string& tool, const std::vector<std::string>& args) const {
    ChildProcess child(tool, args);
    child.wait(std::chrono::seconds(8));
    return child.out();
  }

  // avahi-browse -p of `type` left running, its lines on standard error for waitForErr.
  std::unique_ptr<ChildProcess> watch(const std::string& type) const {
    return start("/bin/sh", {"-c", "exec /usr/bin/avahi-browse -p \"$0\" 1>&2", type});
  }

  // A tool left running (avahi-publish), stopped when the result goes.
  std::unique_ptr<ChildProcess> start(const std::string& tool, const std::vector<std::string>& args) const {
    return std::make_unique<ChildProcess>(tool, args);
  }

 private:
  std::string reason_;
  std::filesystem::path dir_;
  std::unique_ptr<ChildProcess> helper_;
};

}  // namespace valtric::testing
