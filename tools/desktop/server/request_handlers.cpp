/*
 * Maps each operation name of the protocol to the function that answers it. A handler reads its
 * fields from the request, turns references into objects through the connection, calls the model
 * or the process's windows, and returns the answer as JSON. A required field that cannot be read
 * throws BadRequest by way of need(), while null answers that there is nothing to give. The table
 * is put together from one function per group of operations on first use and is shared by all
 * connections.
 */
#include "desktop/server/request_handlers.hpp"
#include "base/json_fields.hpp"

namespace tools::desktop {
namespace {

using nlohmann::json;
namespace wire = valtric::platform::protocol;
namespace op = valtric::platform::protocol::op;
using Table = std::map<std::string_view, RequestHandler>;

int pid(const json& r) { return static_cast<int>(need(valtric::base::numberField(r, "pid"))); }

// Refuses a value that does not fit instead of cutting it: 4294967295 passes, while 4294967296
// would otherwise become 0.
std::uint32_t word(const json& r, const char* key) {
  const auto value = need(valtric::base::unsignedField(r, key));
  if (value > UINT32_MAX) throw BadRequest{"malformed request"};
  return static_cast<std::uint32_t>(value);
}

void addSession(Table& t) {
  t[op::hello] = [](ClientConnection&, const json&) -> json { return wire::version; };
  t[op::session] = [](ClientConnection& p, const json&) -> json {
    auto s = p.model().currentSession();
    return s ? wire::encode(*s) : json(nullptr);
  };
  // The client has to say whether to prompt; a request without the flag is refused, not given a
  // default.
  t[op::trusted] = [](ClientConnection& p, const json& r) -> json {
    return p.model().accessibilityTrusted(need(valtric::base::flagField(r, "prompt")));
  };
  t[op::mayPost] = [](ClientConnection& p, const json&) -> json { return p.model().mayPostEvents(); };
  t[op::requestPost] = [](ClientConnection& p, const json&) -> json { return p.model().requestPostEvents(); };
}

void addAccessibility(Table& t) {
  // The process gets a reference, not the element. The answer is null when there is no element or
  // the process holds too many.
  t[op::application] = [](ClientConnection& p, const json& r) -> json {
    return p.elementID(p.model().application(pid(r)));
  };
  t[op::systemWide] = [](ClientConnection& p, const json&) -> json { return p.elementID(p.model().systemWide()); };
  // Encoded by the connection, because a value may itself contain elements, and these need
  // references the process can use later.
  t[op::attribute] = [](ClientConnection& p, const json& r) -> json {
    auto v = p.element(r)->attribute(need(valtric::base::textField(r, "name")));
    return v ? p.encode(*v) : json(nullptr);
  };
  t[op::setAttribute] = [](ClientConnection& p, const json& r) -> json {
    // Checked first because reading a missing key of a const JSON object is undefined.
    if (!r.contains("value")) throw BadRequest{"malformed request"};
    // References inside the value are resolved among those of this process only.
    auto v = wire::decode(r["value"], [&p](wire::ElementID id) { return p.lookup(id); });
    // A value that cannot be decoded answers false, and the element and name are then not looked
    // at.
    return v && p.element(r)->setAttribute(need(valtric::base::textField(r, "name")), *v);
  };
  t[op::actions] = [](ClientConnection& p, const json& r) -> json { return p.element(r)->actionNames(); };
  t[op::perform] = [](ClientConnection& p, const json& r) -> json {
    return p.element(r)->performAction(need(valtric::base::textField(r, "action")));
  };
  t[op::pid] = [](ClientConnection& p, const json& r) -> json {
    auto id = p.element(r)->processIdentifier();
    return id ? json(*id) : json(nullptr);
  };
  // There is no result to pass on, so true only tells the client that the request was carried out.
  // Other handlers here do the same.
  t[op::timeout] = [](ClientConnection& p, const json& r) -> json {
    p.element(r)->setMessagingTimeout(need(valtric::base::numberField(r, "seconds")));
    return true;
  };
  t[op::hit] = [](ClientConnection& p, const json& r) -> json {
    // A missing point and one that cannot be decoded both end as none, which need() below refuses.
    auto at = r.contains("at") ? wire::decodePoint(r["at"]) : std::nullopt;
    return p.elementID(p.element(r)->elementAtPosition(need(at)));
  };
  // Two elements are named here, so the keys are "a" and "b" in place of the usual "e".
  t[op::same] = [](ClientConnection& p, const json& r) -> json {
    return sameElement(p.element(r, "a"), p.element(r, "b"));
  };
}

// One operation for both questions and commands: the first four words only report on the
// application, the last three act on it and answer with the outcome. Any other word is refused.
json appState(ClientConnection& p, const json& r) {
  using state = valtric::platform::protocol::AppState;
  auto a = p.app(r);
  const std::string what = need(valtric::base::textField(r, "what"));
  if (what == state::active) return a->isActive();
  if (what == state::hidden) return a->isHidden();
  if (what == state::finished) return a->isFinishedLaunching();
  if (what == state::terminated) return a->isTerminated();
  if (what == state::activate) return a->activate();
  if (what == state::hide) return a->hide();
  if (what == state::unhide) return a->unhide();
  throw BadRequest{"unknown state"};
}

void addWorkspace(Table& t) {
  t[op::running] = [](ClientConnection& p, const json& r) -> json {
    json list = json::array();
    for (const auto& a : p.model().runningApplications(need(valtric::base::textField(r, "bundle")))) {
      auto entry = p.rememberApp(a);
      // When the process can hold no more references the list ends here, so the client gets a
      // shorter list and not an error.
      if (!entry) break;
      list.push_back(wire::encode(*entry));
    }
    return list;
  };
  t[op::frontmost] = [](ClientConnection& p, const json&) -> json {
    auto entry = p.rememberApp(p.standIn().frontmost());
    return entry ? wire::encode(*entry) : json(nullptr);
  };
  t[op::appState] = appState;
  t[op::appURL] = [](ClientConnection& p, const json& r) -> json {
    auto url = p.model().applicationURL(need(valtric::base::textField(r, "bundle")));
    return url ? json(*url) : json(nullptr);
  };
  // Answers with a reference to the opening, which may still be under way. The client follows it
  // with openState, where completed and succeeded are told separately.
  t[op::open] = [](ClientConnection& p, const json& r) -> json {
    return p.rememberOpen(p.model().openApplication(need(valtric::base::textField(r, "url"))));
  };
  t[op::openState] = [](ClientConnection& p, const json& r) -> json {
    auto open = p.open(r);
    return wire::encode(wire::OpenState{open->completed(), open->succeeded()});
  };
}

// A compiled requirement goes to the client as data, not as a reference. The two checks read it
// back from their own request, so the connection keeps nothing between the calls.
void addSigning(Table& t) {
  t[op::compile] = [](ClientConnection& p, const json& r) -> json {
    auto requirement = p.model().compile(need(valtric::base::textField(r, "text")));
    return requirement ? wire::encode(*requirement) : json(nullptr);
  };
  t[op::checkRunning] = [](ClientConnection& p, const json& r) -> json {
    return p.model().checkRunning(pid(r), need(wire::decodeRequirement(r)));
  };
  t[op::checkBundle] = [](ClientConnection& p, const json& r) -> json {
    return p.model().checkBundle(need(valtric::base::textField(r, "url")), need(wire::decodeRequirement(r)));
  };
}

void addEvents(Table& t) {
  t[op::keyEvent] = [](ClientConnection& p, const json& r) -> json {
    auto code = need(valtric::base::numberField(r, "code"));
    // Checked before the cast to 16 bits: 65535 is the last code accepted.
    if (code < 0 || code > 0xffff) throw BadRequest{"malformed request"};
    // This only makes the event and hands it to the client. Nothing is posted until the client
    // sends it back with postKey; mouse events work the same way with postMouse.
    auto e = p.model().keyboardEvent(static_cast<std::uint16_t>(code), need(valtric::base::flagField(r, "down")));
    return e ? wire::encode(*e) : json(nullptr);
  };
  t[op::mouseEvent] = [](ClientConnection& p, const json& r) -> json {
    auto type = r.contains("type") ? wire::decodeMouseType(r["type"]) : std::nullopt;
    auto at = r.contains("at") ? wire::decodePoint(r["at"]) : std::nullopt;
    auto e = p.model().mouseEvent(need(type), need(at));
    return e ? wire::encode(*e) : json(nullptr);
  };
  // An absent event is passed to the decoder as null, and need() refuses whatever does not decode.
  // Keys go to the one process named by pid, mouse events to the system as a whole.
  t[op::postKey] = [](ClientConnection& p, const json& r) -> json {
    p.model().postToProcess(pid(r), need(wire::decodeKeyEvent(r.value("event", json()))));
    return true;
  };
  t[op::postMouse] = [](ClientConnection& p, const json& r) -> json {
    p.model().postToSystem(need(wire::decodeMouseEvent(r.value("event", json()))));
    return true;
  };
}

void addScreen(Table& t) {
  // The client expects a list, so the single screen is wrapped in an array. The screen and the
  // mouse place come from static functions and do not depend on the connection.
  t[op::screens] = [](ClientConnection&, const json&) -> json {
    return json::array({wire::encode(StandIn::screen())});
  };
  t[op::mouse] = [](ClientConnection&, const json&) -> json { return wire::encode(StandIn::mouse()); };
  // Accepted without changing anything in the model.
  t[op::accessory] = [](ClientConnection&, const json&) -> json { return true; };
}

void addWindows(Table& t) {
  // Answers with the window's id, which the client names in the requests below.
  t[op::window] = [](ClientConnection& p, const json& r) -> json {
    auto layout = r.contains("layout") ? wire::decodeSpec(r["layout"]) : std::nullopt;
    return p.windows().create(need(layout));
  };
  t[op::frame] = [](ClientConnection& p, const json& r) -> json {
    // Here app is a reference to the process's own WindowApp, so calls through it change the real
    // windows; only the id is a copy.
    auto [app, w] = p.shown(r);
    // Dereferenced without a check, so it relies on shown() letting through only windows that
    // exist.
    return wire::encode(*app.frame(w));
  };
  t[op::setFrame] = [](ClientConnection& p, const json& r) -> json {
    auto [app, w] = p.shown(r);
    auto frame = r.contains("frame") ? wire::decodeRect(r["frame"]) : std::nullopt;
    app.setFrame(w, need(frame));
    return true;
  };
  t[op::front] = [](ClientConnection& p, const json& r) -> json {
    auto [app, w] = p.shown(r);
    // Both fields must be there, even when the window is not to become key.
    app.orderFront(w, need(valtric::base::flagField(r, "key")), need(valtric::base::textField(r, "focus")));
    return true;
  };
  t[op::out] = [](ClientConnection& p, const json& r) -> json {
    auto [app, w] = p.shown(r);
    app.orderOut(w);
    return true;
  };
  t[op::isKey] = [](ClientConnection& p, const json& r) -> json {
    auto [app, w] = p.shown(r);
    return app.isKey(w);
  };
  t[op::closeWindow] = [](ClientConnection& p, const json& r) -> json {
    auto [app, w] = p.shown(r);
    app.destroy(w);
    return true;
  };
}

void addWindowTexts(Table& t) {
  t[op::text] = [](ClientConnection& p, const json& r) -> json {
    auto [app, w] = p.shown(r);
    auto text = app.text(w, need(valtric::base::textField(r, "item")));
    // Null means the item has no text to give, which is different from an item whose text is
    // empty.
    return text ? json(*text) : json(nullptr);
  };
  t[op::setText] = [](ClientConnection& p, const json& r) -> json {
    auto [app, w] = p.shown(r);
    // Passes on whether the text was accepted, as insert does; hideItem has no such result and
    // answers true.
    return app.setText(w, need(valtric::base::textField(r, "item")), need(valtric::base::textField(r, "text")));
  };
  t[op::insert] = [](ClientConnection& p, const json& r) -> json {
    auto [app, w] = p.shown(r);
    return app.insertText(w, need(valtric::base::textField(r, "item")), need(valtric::base::textField(r, "text")));
  };
  t[op::hideItem] = [](ClientConnection& p, const json& r) -> json {
    auto [app, w] = p.shown(r);
    app.setHidden(w, need(valtric::base::textField(r, "item")), need(valtric::base::flagField(r, "hidden")));
    return true;
  };
}

void addHotKeys(Table& t) {
  // Two numbers are in play: the "id" in the request is the client's own, while the answer is the
  // connection's number for the key, which releaseHotKey expects. Null means the combination
  // cannot be had.
  t[op::hotKey] = [](ClientConnection& p, const json& r) -> json {
    auto id = p.addHotKey(word(r, "code"), word(r, "modifiers"), word(r, "signature"), word(r, "id"),
                          need(valtric::base::flagField(r, "exclusive")));
    return id ? json(*id) : json(nullptr);
  };
  t[op::releaseHotKey] = [](ClientConnection& p, const json& r) -> json {
    p.releaseHotKey(need(valtric::base::unsignedField(r, "hotKey")));
    return true;
  };
  // Events are not answers to a request, so they are held until the client asks, and taking them
  // empties the list.
  t[op::events] = [](ClientConnection& p, const json&) -> json { return p.takeEvents(); };
}

}  // namespace

// The keys are string views and do not own their text, so each registered name has to live as long
// as the table. The table is built once, even when several threads call first, and the reference
// stays valid until the program ends.
const std::map<std::string_view, RequestHandler>& requestHandlers() {
  static const Table table = [] {
    Table t;
    // Handlers are stored by assignment, so a name registered twice would keep the later one
    // without any notice. A new group takes effect only when it is listed here.
    for (auto add : {addSession, addAccessibility, addWorkspace, addSigning, addEvents, addScreen, addWindows,
                     addWindowTexts, addHotKeys})
      add(t);
    return t;
  }();
  return table;
}

}  // namespace tools::desktop
