// The phone service and the windows as the companion's logic sees them, for its tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "companion/host/companion_ports.hpp"
#include "phone/device/device_session.hpp"
#include "phone/viewer/phone_canvas.hpp"

namespace valtric::companion::testing {

// The phone service as a table of answers, recording what the companion asks of it.
struct FakeService : host::CompanionService {
  // The const getters below hand these fields back as they stand, so a test changes an answer by
  // assigning to the field between calls. None of the recorded requests alters them: "travel on"
  // leaves travelOk as it was.
  bool tailscale = false, travelOk = false, isReady = false, isMonitoring = false, child = false;
  std::string route = "Waiting for Wi-Fi", state = "searching";
  // Both the seed and the record: setLastProbe overwrites it, so a test can read back the time the
  // logic stored. The negative start lies before any time counted from zero.
  double probe = -100;
  // Returned by admit on each call and not used up by it, so a value set once holds until the test
  // resets it.
  std::optional<std::string> refusal;
  std::shared_ptr<phone::viewer::PhoneCanvas> viewer;
  // Requests in the order they arrive, log lines among them. Getters, setLastProbe, setCanvas,
  // setNextTask, admit and onWorker add no entry, so comparing the whole list says nothing about
  // those.
  std::vector<std::string> calls;
  // Completion of the latest setTravelEnabled. The fake doesn't run it, so the request stays open
  // until the test calls this; a second request replaces the first one's completion.
  std::function<void(std::optional<std::string>)> travelDone;
  bool prepared = false;         // what prepareControl answers
  bool holdPreparation = false;  // prepareControl keeps its completion in `held` instead
  // Filled only by a prepareControl made while holdPreparation is true. Calling it before that
  // throws std::bad_function_call, as with any empty std::function.
  std::function<void(bool)> held;
  double nextTask = 0;
  std::shared_ptr<phone::device::DeviceSession> session;

  bool hasTailscale() const override { return tailscale; }
  live::LiveConfig liveConfig() const override {
    return {"nearby", "nearby", "Mac", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="};
  }
  std::string routeName() const override { return route; }
  bool travelReady() const override { return travelOk; }
  bool ready() const override { return isReady; }
  std::string status() const override { return state; }
  bool monitoring() const override { return isMonitoring; }
  double lastProbe() const override { return probe; }
  void setLastProbe(double t) override { probe = t; }
  bool hasChild() const override { return child; }
  std::shared_ptr<phone::viewer::PhoneCanvas> canvas() const override { return viewer; }
  void setCanvas(std::shared_ptr<phone::viewer::PhoneCanvas> c) override { viewer = std::move(c); }
  void setNextTask(double t) override { nextTask = t; }
  std::optional<std::string> admit() override { return refusal; }
  void start(std::optional<std::string>) override { calls.push_back("start viewer"); }
  void setTravelEnabled(bool wanted, std::function<void(std::optional<std::string>)> done) override {
    calls.push_back(wanted ? "travel on" : "travel off");
    travelDone = std::move(done);
  }
  void retryNearby() override { calls.push_back("retry nearby"); }
  void noteNearbyPeer(std::optional<std::string> peer) override { calls.push_back("peer " + peer.value_or("none")); }
  void tick(bool force) override { calls.push_back(force ? "forced tick" : "tick"); }
  void prepareControl(const std::shared_ptr<live::LiveLink>&, std::function<void(bool)> done) override {
    calls.push_back("prepare");
    // The flag is read at the time of the call. When it is false, `done` runs before
    // prepareControl returns, so the caller's completion is entered from inside its own request.
    if (holdPreparation) {
      held = std::move(done);
      return;
    }
    done(prepared);
  }
  std::shared_ptr<phone::device::DeviceSession> deviceSession() override { return session; }
  // Runs the task inline on the caller's thread, so its effects are there when onWorker returns,
  // and a lock the caller holds is still held while the task runs.
  void onWorker(std::function<void()> task) override { task(); }
  void log(const std::string& text) override { calls.push_back("log " + text); }
  void shutdown() override { calls.push_back("shutdown"); }
};

// Counts requests only: show and hidePanel leave `visible` alone, so a test that wants the panel
// to look hidden after hidePanel sets the field itself.
struct FakeShell : host::CompanionShell {
  int shown = 0, hidden = 0;
  bool visible = true;
  void show(const std::shared_ptr<phone::viewer::PhoneCanvas>&) override { ++shown; }
  void hidePanel() override { ++hidden; }
  bool panelVisible() const override { return visible; }
};

}  // namespace valtric::companion::testing
