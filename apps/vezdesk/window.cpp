/*
 * Shows the embedded page in a fixed-size GTK window and carries calls and events between its
 * JavaScript and App. A call arrives as JSON on the GTK thread, is worked on in the pool, and is
 * settled by a script queued back to the GTK thread; events from PageEvents::emit reach the page
 * the same way. Scripts run, and messages count, only while the view shows our own page. The
 * constructor connects the signals and attaches the events before loading the page; run() then
 * blocks until the window is destroyed.
 */
#include "apps/vezdesk/window.hpp"

#include <memory>

#include "apps/vezdesk/gui_library.hpp"
#include "apps/vezdesk/page_assets.hpp"
#include "base/logger.hpp"

namespace vez::desk::app {

using nlohmann::json;

namespace {

// JS literal of any value: ASCII-escaped, invalid UTF-8 replaced, so outside
// texts can never end the literal or the script.
std::string jsLiteral(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

struct ScriptJob {
  WebKitWebView* view;
  std::string script;
};

// Runs script in view on the GTK thread, only while view shows our page.
void runOnPage(WebKitWebView* view, std::string script) {
  // The job owns the script until the idle callback takes it over, because this function returns
  // before the script runs. g_idle_add may be called from any thread, which lets pool threads
  // settle calls through here.
  auto* job = new ScriptJob{view, std::move(script)};
  gui().g_idle_add(
      [](gpointer p) -> gboolean {
        std::unique_ptr<ScriptJob> job(static_cast<ScriptJob*>(p));
        // Checked when the job runs, not when it is queued: the view may have moved to another
        // page in between.
        if (showsOwnPage(job->view)) {
          gui().webkit_web_view_evaluate_javascript(job->view, job->script.c_str(), -1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
        }
        // Makes the idle source run once; otherwise GLib would call it again with a job already
        // deleted.
        return G_SOURCE_REMOVE;
      },
      job);
}

void serveAsset(WebKitURISchemeRequest* request, gpointer) {
  // Unescaping gives null for a malformed path; name is then empty. name points into this buffer,
  // so path must live until the function ends.
  std::unique_ptr<char, decltype(&g_free)> path(
      gui().g_uri_unescape_string(gui().webkit_uri_scheme_request_get_path(request), nullptr), gui().g_free);
  std::string_view name = path ? std::string_view(path.get()) : std::string_view();
  // The keys of embeddedFiles() have no leading slash: "/index.html" is looked up as "index.html".
  if (name.starts_with("/")) name.remove_prefix(1);
  const auto& files = embeddedFiles();
  auto it = files.find(name);
  if (std::string_view(gui().webkit_uri_scheme_request_get_uri(request)).rfind(kPageOrigin, 0) != 0 ||
      it == files.end()) {
    GError* error = gui().g_error_new(gui().g_io_error_quark(), G_IO_ERROR_NOT_FOUND, "not found: %s",
                                      path ? path.get() : "");
    // WebKit keeps its own copy of the error, so ours is freed right after.
    gui().webkit_uri_scheme_request_finish_error(request, error);
    gui().g_error_free(error);
    return;
  }
  // The stream borrows the embedded bytes without copying or freeing them, so they must stay valid
  // while WebKit reads.
  GInputStream* stream = gui().g_memory_input_stream_new_from_data(
      it->second.data, static_cast<gssize>(it->second.size), nullptr);
  gui().webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(it->second.size),
                                         contentType(name));
  // The request holds its own reference to the stream; this drops ours.
  gui().g_object_unref(stream);
}

// TRUE tells WebKit that the signal is handled, so no menu appears.
gboolean refuseContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// Links to the web go to the system's browser; other schemes are not opened at all.
void openOutside(GtkWindow* window, const std::string& uri) {
  if (!uri.starts_with("https://") && !uri.starts_with("http://")) {
    base::logItems("refused to open", uri);
    return;
  }
  GError* error = nullptr;
  if (!gui().gtk_show_uri_on_window(window, uri.c_str(), GDK_CURRENT_TIME, &error)) {
    base::logItems("open", uri, "failed:", error ? error->message : "");
    if (error) gui().g_error_free(error);
  }
}

// A notification through the desktop's notification service on the session
// bus; without one (no desktop session) the urgency hint is all there is.
// The bus connection is kept for the process: the call goes out after this
// returns, and a connection let go at once would close before it is sent.
void notifyDesktop(const std::string& summary, const std::string& body) {
  // Used without a lock because the one path here, through onOffer, runs on the GTK thread. After
  // a failed connection it stays null, and the next notification tries again.
  static GDBusConnection* bus = nullptr;
  if (!bus) {
    GError* error = nullptr;
    bus = gui().g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      base::logItems("desktop notification not shown:", error ? error->message : "no session bus");
      if (error) gui().g_error_free(error);
      return;
    }
  }
  // The 0 asks for a new notification instead of replacing one, the two null pointers stand for
  // empty lists of actions and hints, and -1 leaves the display time to the notification service.
  gui().g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "Notify",
                               gui().g_variant_new("(susssasa{sv}i)", "Vezline", 0u, "document-send",
                                                   summary.c_str(), body.c_str(), nullptr, nullptr, -1),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  base::logItems("desktop notification:", summary);
}

}  // namespace

// A null view or one without an address yet counts as not ours.
bool showsOwnPage(WebKitWebView* view) {
  const char* uri = view ? gui().webkit_web_view_get_uri(view) : nullptr;
  return uri && std::string_view(uri).starts_with(kPageOrigin);
}

// view_ is stored last because emit() reads it first: a thread that sees the new view also sees
// the hook and window that belong to it.
void PageEvents::attach(WebKitWebView* view, OfferHook hook, void* window) {
  hook_.store(hook);
  window_.store(window);
  view_.store(view);
}

void PageEvents::emit(std::string_view name, const json& payload) {
  WebKitWebView* view = view_.load();
  // Without an attached view the event is dropped, not kept for later.
  if (!view) return;
  runOnPage(view, "window.app._emit(" + jsLiteral(std::string(name)) + "," + jsLiteral(payload) + ")");
  OfferHook hook = hook_.load();
  // An offer also goes to the window's hook, which touches GTK and is therefore queued for the GTK
  // thread with its own copy of the payload.
  if (name != "SendFile" || !hook) return;
  struct Job {
    OfferHook hook;
    void* window;
    json offer;
  };
  gui().g_idle_add(
      [](gpointer p) -> gboolean {
        std::unique_ptr<Job> job(static_cast<Job*>(p));
        job->hook(job->window, job->offer);
        return G_SOURCE_REMOVE;
      },
      new Job{hook, window_.load(), payload});
}

Window::Window(App& app, const BoundTable& table, PageEvents& events, std::string testScript)
    : app_(app), table_(table), events_(events), testScript_(std::move(testScript)) {
  WebKitWebContext* context = gui().webkit_web_context_get_default();
  // The scheme must be known before load_uri below asks for index.html, which serveAsset answers.
  gui().webkit_web_context_register_uri_scheme(context, kPageScheme, serveAsset, nullptr, nullptr);

  WebKitUserContentManager* content = gui().webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no early message from the page is missed.
  connectSignal(content, "script-message-received::bridge", G_CALLBACK(onBridgeMessage), this);
  gui().webkit_user_content_manager_register_script_message_handler(content, "bridge");
  view_ = WEBKIT_WEB_VIEW(gui().webkit_web_view_new_with_user_content_manager(content));
  // The view keeps its own reference to the content manager.
  gui().g_object_unref(content);

  WebKitSettings* settings = gui().webkit_web_view_get_settings(view_);
  gui().webkit_settings_set_enable_developer_extras(settings, FALSE);
  gui().webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A plain page needs no GPU; drawing in software also shows it where there
  // is none (remote and virtual displays), where composited frames stay blank.
  gui().webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  connectSignal(view_, "context-menu", G_CALLBACK(refuseContextMenu), nullptr);
  connectSignal(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  connectSignal(view_, "load-changed", G_CALLBACK(onLoadChanged), this);

  window_ = GTK_WINDOW(gui().gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gui().gtk_window_set_title(window_, kWindowTitle);
  gui().gtk_window_set_default_size(window_, kWindowWidth, kWindowHeight);
  GdkGeometry hints{};
  // Equal minimum and maximum sizes pin the window to the size the page is laid out in, together
  // with the resizable flag below.
  hints.min_width = hints.max_width = kWindowWidth;
  hints.min_height = hints.max_height = kWindowHeight;
  gui().gtk_window_set_geometry_hints(window_, nullptr, &hints,
                                      GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gui().gtk_window_set_resizable(window_, FALSE);
  gui().gtk_widget_set_size_request(GTK_WIDGET(view_), kWindowWidth, kWindowHeight);
  gui().gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Destroying the window ends gtk_main, and with it run().
  connectSignal(window_, "destroy", G_CALLBACK(gui().gtk_main_quit), nullptr);
  connectSignal(window_, "delete-event", G_CALLBACK(onDelete), this);
  connectSignal(window_, "focus-in-event", G_CALLBACK(onFocusIn), this);

  events_.attach(view_, onOffer, this);
  gui().webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "index.html").c_str());
}

void Window::run() {
  gui().gtk_widget_show_all(GTK_WIDGET(window_));
  gui().gtk_main();
  // The main loop no longer runs queued jobs, so later events are dropped in emit() instead of
  // piling up.
  events_.attach(nullptr);
}

// Closing the window leaves the node running (it is the system's, not the
// window's): say so, and how to end it, before the window goes.
gboolean Window::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<Window*>(self);
  const std::string group = window->app_.lastGroupName();
  // With no known group, or a status other than 1, there is nothing to tell and the window closes
  // at once.
  if (group.empty() || window->app_.StatusVeznet(group) != 1) return FALSE;
  base::logItems("window closed while the node of group", group, "runs");
  window->app_.ShowInfoMessage(
      "专线网络仍在运行",
      "关闭窗口后，专线网络仍在后台运行：本机仍可通过虚拟IP与组内成员通信，也仍在组网中。\n\n"
      "要断开网络，请重新打开Vezline并点击“退出安全专线网络”，或在终端运行：\nveznet stop -gn " +
          group);
  // FALSE lets GTK go on and destroy the window; TRUE would keep it open.
  return FALSE;
}

// Takes back the urgency hint that onOffer set, now that the user has come to the window.
gboolean Window::onFocusIn(GtkWidget*, GdkEvent*, gpointer self) {
  gui().gtk_window_set_urgency_hint(static_cast<Window*>(self)->window_, FALSE);
  return FALSE;
}

// Runs on the GTK thread, queued by PageEvents::emit. It alerts the user when the window is
// minimised or not active; otherwise the page itself is in view and nothing more is done.
void Window::onOffer(void* self, const json& offer) {
  auto* window = static_cast<Window*>(self);
  GdkWindow* gdk = gui().gtk_widget_get_window(GTK_WIDGET(window->window_));
  // A window not yet realised has no GdkWindow and counts as not minimised.
  const bool minimised = gdk && (gui().gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (!minimised && gui().gtk_window_is_active(window->window_)) return;
  gui().gtk_window_set_urgency_hint(window->window_, TRUE);
  // Absent fields read as "", and an empty sender is shown as "有人".
  const std::string sender = offer.value("Sender", "");
  const std::string summary = (sender.empty() ? std::string("有人") : sender) + "正在向您发送文件";
  const std::string body = offer.value("FileName", "") + " (" + offer.value("FileSizeDesp", "") + ")，来自 " +
                           offer.value("FromIP", "") + "。打开Vezline窗口接收或拒绝。";
  notifyDesktop(summary, body);
}

void Window::onBridgeMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* window = static_cast<Window*>(self);
  // Messages sent while the view shows another page are ignored, so only our page can reach the
  // bound calls.
  if (!showsOwnPage(window->view_)) return;
  std::unique_ptr<char, decltype(&g_free)> text(
      gui().jsc_value_to_string(gui().webkit_javascript_result_get_js_value(result)), gui().g_free);
  if (text) window->handleCall(text.get());
}

void Window::handleCall(const std::string& message) {
  // With exceptions off, bad JSON gives a discarded value that is not an object, so it falls into
  // the check below. Such a call gets no answer, as there may be no id to settle.
  json call = json::parse(message, nullptr, false);
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer() ||
      !call.contains("name") || !call["name"].is_string()) {
    base::logItems("bridge: malformed call dropped");
    return;
  }
  const long id = call["id"].get<long>();
  std::string name = call["name"].get<std::string>();
  // Missing or non-array arguments become an empty list; checking their number and types is left
  // to the bound call.
  json args = call.contains("args") && call["args"].is_array() ? call["args"] : json::array();
  // Holds the view and id by value, so it can be called from a pool thread after handleCall has
  // returned.
  auto settle = [view = view_, id](bool ok, const json& value) {
    runOnPage(view, "window.app._settle(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
                        jsLiteral(value) + ")");
  };
  // Calls may wait for a dialog or a slow command, which would freeze the window if done on the
  // GTK thread.
  bool queued = pool_.submit([this, name, args = std::move(args), settle] {
    auto result = callBound(table_, app_, name, args);
    if (result) {
      settle(true, *result);
    } else {
      base::logItems("bridge:", name, result.message());
      settle(false, result.message());
    }
  });
  // A refused call is still answered, or the page would wait forever: for id 7 it runs
  // window.app._settle(7,false,"busy: too many calls at once").
  if (!queued) settle(false, "busy: too many calls at once");
}

gboolean Window::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self) {
  // Other decisions, such as those about responses, are left to WebKit's default by returning
  // FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = gui().webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = gui().webkit_uri_request_get_uri(gui().webkit_navigation_action_get_request(action));
  // Only navigation within the same view may load our pages; a request for a new window is ignored
  // below whatever its address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(kPageOrigin)) {
    gui().webkit_policy_decision_use(decision);
    return TRUE;
  }
  gui().webkit_policy_decision_ignore(decision);
  openOutside(static_cast<Window*>(self)->window_, uri);
  return TRUE;
}

void Window::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<Window*>(self);
  // The test script runs after each finished load of our page, and not at all when it is empty.
  if (event != WEBKIT_LOAD_FINISHED || window->testScript_.empty() || !showsOwnPage(view)) return;
  gui().webkit_web_view_evaluate_javascript(view, window->testScript_.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
}

}  // namespace vez::desk::app
