// The service's answers on its two listeners: the control socket's commands and the status
// report, and the Tailscale endpoint's challenges and signed tasks.
#include <unistd.h>

#include "base/json_fields.hpp"
#include "phone/service/phone_io.hpp"
#include "phone/service/phone_service.hpp"

namespace valtric::phone::service {

namespace {

nlohmann::json refusal(const std::string& kind) { return {{"ok", false}, {"kind", kind}}; }

}  // namespace

nlohmann::json PhoneService::report() const {
  // A travel route is looked at first, so a service that is ready over Tailscale reports
  // "tailscale" and not "wifi"; "none" stays when there is no such route and the service isn't
  // ready.
  std::string transport = "none";
  if (route_ && route_->kind == Route::Kind::travel) {
    transport = "tailscale";
  } else if (ready()) {
    transport = "wifi";
  }
  nlohmann::json report{
      {"ok", true},
      {"running", true},
      {"ready", ready()},
      {"control", status()},
      {"transport", transport},
      {"nearby_status", discovery_->state()},
      {"travel_enabled", config_.hasTailscale()},
      {"travel_ready", travelReady()},
      {"listening", listener_->listening()},
      {"busy", busy()},
      {"connections", sessionCount_},
      {"pid", static_cast<std::int64_t>(::getpid())},
      {"frames", canvas_ ? canvas_->frames() : 0},
      {"inputs", canvas_ ? canvas_->actions() : 0},
  };
  // The merge comes last, so a companion key with the same name as one of the service's keys would
  // replace it.
  if (companion_) report.update(companion_->report());
  return report;
}

void PhoneService::reply(int socket, const nlohmann::json& object) { PhoneIO::json(socket, object); }

void PhoneService::local(int socket, const nlohmann::json& request) {
  auto command = base::textField(request, "command");
  if (!command) return reply(socket, refusal("usage"));
  if (*command == "status") return reply(socket, report());
  if (*command == "cancel") {
    // The voice call is ended before the viewer, so the companion hears its "end" first and
    // "viewer closed" after it. The report that follows already shows the state after both.
    if (companion_) companion_->end("Ended from Mac");
    if (canvas_) canvas_->end("cancelled");
    return reply(socket, report());
  }
  if (*command == "stop") {
    // The answer goes out before the shut-down starts, while the socket is still there to carry
    // it.
    reply(socket, {{"ok", true}, {"running", false}});
    return shutdown();
  }
  if (*command != "view" && *command != "run") return reply(socket, refusal("usage"));
  // The field must be present for "view" too, although its text is used only by "run".
  auto task = base::textField(request, "task");
  if (!task) return reply(socket, refusal("invalid_request"));
  if (*command == "view") {
    if (auto refused = admit()) return reply(socket, refusal(*refused));
    reply(socket, {{"ok", true}, {"opening", true}});
    return start(std::nullopt);
  }
  if (task->empty() || characterCount(*task) > PhoneAuth::longestTask) {
    return reply(socket, refusal("invalid_request"));
  }
  if (auto refused = admit()) return reply(socket, refusal(*refused));
  // The client is kept only once admitted, and before start(), which answers it itself if no
  // viewer opens. Otherwise its reply comes from childResult() or ended(), whichever is first.
  clients_ = socket;
  start(*task);
}

void PhoneService::remote(int socket, const std::string& route, const std::string& body) {
  if (route == "challenge") {
    auto challenge = auth_.challenge(now());
    return challenge ? PhoneIO::http(socket, 200, *challenge) : PhoneIO::http(socket, 429, "Busy");
  }
  // The signature is settled before admission, so a sender that fails it gets 403 and learns
  // nothing of whether the service is busy or the Mac locked.
  auto task = auth_.consume(body, now());
  if (!task) {
    log("Rejected expired or invalid request");
    return PhoneIO::http(socket, 403, "Expired or invalid request");
  }
  log("Authenticated Action Button request");
  auto refused = admit();
  if (!refused) {
    // The phone is answered before the viewer opens and gets no result later: clients_ stays empty
    // for a remote task.
    PhoneIO::http(socket, 202, "Opening iPhone controls\u2026");
    return start(*task);
  }
  log("Not submitted: " + *refused);
  // A refusal after a valid signature is still a 200, with the reason as text. Control states such
  // as "waiting_for_tailscale" fall through to the last line.
  if (*refused == "busy") return PhoneIO::http(socket, 200, "Valtric is busy.");
  if (*refused == "unlock_mac") return PhoneIO::http(socket, 200, "Unlock your Mac.");
  if (*refused == noDisplay) return PhoneIO::http(socket, 200, std::string(noDisplayText));
  PhoneIO::http(socket, 200, "No phone session. Join Wi-Fi, check Tailscale and try again.");
}

}  // namespace valtric::phone::service
