/*
 * Lets code in the same process use the desktop model through the window host interface. Windows
 * forward their calls to one shared WindowApp under their id, while events travel the other way:
 * the model's callback posts them to the main run loop, which finds the window by id and calls its
 * handler. Windows and hot keys belong to the caller and may be gone by the time a posted event
 * runs, so what is posted holds weak pointers and checks them first.
 */
#include "desktop/server/model_window_host.hpp"

#include "base/run_loop.hpp"

namespace tools::desktop {

class ModelWindowHost::ModelWindow final : public Window {
 public:
  using Registry = std::map<WindowApp::WindowID, ModelWindow*>;

  ModelWindow(std::shared_ptr<WindowApp> app, WindowApp::WindowID id, std::weak_ptr<Registry> registry)
      : app_(std::move(app)), id_(id), registry_(std::move(registry)) {}
  // Leaves the registry before the window is destroyed in the model, so an event still waiting in
  // the run loop finds no entry and is dropped. The registry itself is gone when the host went
  // first.
  ~ModelWindow() override {
    if (auto r = registry_.lock()) r->erase(id_);
    app_->destroy(id_);
  }

  std::optional<Rect> frame() override { return app_->frame(id_); }
  void setFrame(const Rect& frame) override { app_->setFrame(id_, frame); }
  void orderFront(bool key, const std::string& focus) override {
    app_->desktop().advance();
    app_->orderFront(id_, key, focus);
  }
  void orderOut() override { app_->orderOut(id_); }
  bool isKey() override { return app_->isKey(id_); }
  std::optional<std::string> text(const std::string& item) override { return app_->text(id_, item); }
  bool setText(const std::string& item, const std::string& text) override { return app_->setText(id_, item, text); }
  bool insertText(const std::string& item, const std::string& text) override {
    return app_->insertText(id_, item, text);
  }
  void setHidden(const std::string& item, bool hidden) override { app_->setHidden(id_, item, hidden); }

 private:
  std::shared_ptr<WindowApp> app_;
  WindowApp::WindowID id_;
  std::weak_ptr<Registry> registry_;
};

class ModelWindowHost::ModelHotKey final : public HotKey {
 public:
  explicit ModelHotKey(HotKeyBoard& board) : board_(board) {}
  ~ModelHotKey() override {
    if (*alive_) board_.remove(id_);
    *alive_ = false;
  }
  HotKeyBoard& board_;
  HotKeyBoard::Id id_ = 0;
  // Posted presses hold this weakly. It expires with the key, so a press that was queued before
  // the key was released does not touch the freed object.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

ModelWindowHost::ModelWindowHost(StandIn& standIn)
    : standIn_(standIn),
      app_(standIn.addWindowApp()),
      windows_(std::make_shared<std::map<WindowApp::WindowID, ModelWindow*>>()) {
  // The callback is stored in the WindowApp, which open windows also own and can keep alive after
  // the host, so it must not own the registry.
  std::weak_ptr<std::map<WindowApp::WindowID, ModelWindow*>> weak = windows_;
  app_->onEvent = [weak](WindowApp::WindowID id, const WindowEvent& event) {
    valtric::base::mainLoop().post([weak, id, event] {
      auto windows = weak.lock();
      if (!windows) return;
      // Looked up when the event runs, not when it was posted, as the window may have closed in
      // between.
      auto it = windows->find(id);
      if (it == windows->end() || !it->second->onEvent) return;
      // A copy, because the handler may destroy its window and with it the onEvent being called.
      auto handler = it->second->onEvent;
      handler(event);
    });
  };
}

ModelWindowHost::~ModelWindowHost() {
  // Cleared before quitting, so that nothing quit() reports is posted for a host that is going
  // away.
  app_->onEvent = nullptr;
  app_->quit();
}

std::vector<Screen> ModelWindowHost::screens() { return {StandIn::screen()}; }

std::optional<Point> ModelWindowHost::mouseLocation() { return StandIn::mouse(); }

RunningApp ModelWindowHost::frontmostApplication() { return standIn_.frontmost(); }

std::unique_ptr<Window> ModelWindowHost::open(const WindowSpec& layout) {
  const auto id = app_->create(layout);
  // The registry keeps a plain pointer and the caller owns the window; the window's destructor
  // takes the entry out again.
  auto window = std::make_unique<ModelWindow>(app_, id, windows_);
  (*windows_)[id] = window.get();
  return window;
}

std::unique_ptr<HotKey> ModelWindowHost::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                        std::uint32_t signature, std::uint32_t id, bool exclusive) {
  // The key is made before it is registered because the callback needs its address and its alive
  // flag. Its board id is known only afterwards.
  auto key = std::make_unique<ModelHotKey>(standIn_.hotKeys());
  std::weak_ptr<bool> alive = key->alive_;
  HotKey* raw = key.get();
  auto board = standIn_.hotKeys().add(keyCode, modifiers, signature, id, exclusive,
                                      [alive, raw](std::uint32_t s, std::uint32_t i) {
                                        valtric::base::mainLoop().post([alive, raw, s, i] {
                                          auto live = alive.lock();
                                          if (!live || !*live || !raw->onPressed) return;
                                          // Copied for the same reason as a window's handler: the
                                          // call may release the key.
                                          auto handler = raw->onPressed;
                                          handler(s, i);
                                        });
                                      });
  if (!board) return nullptr;
  key->id_ = *board;
  return key;
}

}  // namespace tools::desktop
