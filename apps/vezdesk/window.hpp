// The fixed window with the page, the bridge between the page's script and
// App, and the events that App sends to the page. All GTK and WebKit work
// happens on the GTK thread; bound calls run on the call pool.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "apps/vezdesk/call_pool.hpp"
#include "desk/bound_calls.hpp"
#include "desk/event_sink.hpp"

namespace vez::desk::app {

inline constexpr const char* kWindowTitle = "Vezline——桌面版";
inline constexpr int kWindowWidth = 470;
inline constexpr int kWindowHeight = 640;
inline constexpr const char* kPageScheme = "vezdesk";
inline constexpr const char* kPageOrigin = "vezdesk://app/";

// Events to the page; safe to call from any thread, before or after the window exists.
class PageEvents final : public EventSink {
 public:
  using OfferHook = void (*)(void* window, const nlohmann::json& offer);

  // view null detaches; hook (on the GTK thread, with window) sees every offer.
  void attach(WebKitWebView* view, OfferHook hook = nullptr, void* window = nullptr);
  void emit(std::string_view name, const nlohmann::json& payload) override;

 private:
  std::atomic<WebKitWebView*> view_{nullptr};
  std::atomic<OfferHook> hook_{nullptr};
  std::atomic<void*> window_{nullptr};
};

class Window {
 public:
  // app, table and events must outlive the window. testScript, when not
  // empty, is run in the page once it has loaded (window tests only).
  Window(App& app, const BoundTable& table, PageEvents& events, std::string testScript);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  GtkWindow* gtkWindow() const { return window_; }
  // Runs until the window closes.
  void run();

 private:
  static void onBridgeMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer self);
  // An offer while the window is minimised or in the background: a desktop
  // notification and the window's urgency hint.
  static void onOffer(void* self, const nlohmann::json& offer);
  void handleCall(const std::string& message);

  App& app_;
  const BoundTable& table_;
  PageEvents& events_;
  std::string testScript_;
  CallPool pool_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// True while view shows our own page: the bridge answers nothing else.
bool showsOwnPage(WebKitWebView* view);

}  // namespace vez::desk::app
