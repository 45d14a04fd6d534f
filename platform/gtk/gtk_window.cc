#include "platform/gtk/gtk_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/bridge_script.h"
#include "platform/gtk/gtk_app.h"

namespace tolvey::platform::gtk {

namespace {

using K = WindowEvent::Kind;

std::string text_or_empty(const char* s) { return s ? s : ""; }

// "scheme://authority" of an address; empty when it has none.
std::string origin_part(const std::string& url) {
  auto sep = url.find("://");
  if (sep == std::string::npos) return "";
  auto end = url.find_first_of("/?#", sep + 3);
  return url.substr(0, end);
}

}  // namespace

struct GtkWebWindow::Glue {
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkWebWindow*>(data);
    // Ours to decide: the program may keep the window.
    w->app_.request_close(w->options_.label);
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<GtkWebWindow*>(data);
    w->detach();
    WindowEvent ev{K::kDestroyed};
    w->report(ev);  // the app may free the window after this
  }

  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    WindowEvent ev{K::kFocusChanged};
    ev.focused = event->in != 0;
    static_cast<GtkWebWindow*>(data)->report(ev);
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<GtkWebWindow*>(data)->window_state_ = event->new_window_state;
    return FALSE;
  }

  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<GtkWebWindow*>(data);
    if (event->type == GDK_BUTTON_PRESS && event->button == 1)
      w->press_ = {event->x_root, event->y_root, event->time, true};
    return FALSE;
  }

  static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<GtkWebWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // The top frame's answer, after any redirects: the one place where
      // WebKitGTK says which frame loads. A refused one is never shown.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!w->options_.on_navigation || !webkit_response_policy_decision_is_main_frame_main_resource(response))
        return FALSE;
      std::string url = text_or_empty(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)));
      if (w->options_.on_navigation(url)) return FALSE;  // shown, or saved as WebKit decides
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string url = text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);  // never a new web view
      if (w->options_.on_new_window) w->options_.on_new_window(url);
      return TRUE;
    }
    // WebKitGTK asks here for the navigations of every frame and cannot say
    // which frame goes. The page policy is the top frame's: it is applied to
    // the top frame's answer (above), and a frame loads as the page allows.
    // Only addresses that no web view loads (mailto: and the like) are
    // decided here, in any frame, as they never get an answer.
    if (!w->options_.on_navigation || w->loadable(url)) return FALSE;
    if (w->options_.on_navigation(url)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // window.open and the like, when they do not pass the policy above.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* w = static_cast<GtkWebWindow*>(data);
    std::string url = text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (w->options_.on_new_window) w->options_.on_new_window(url);
    return nullptr;
  }

  static void on_load(WebKitWebView* view, WebKitLoadEvent load, gpointer data) {
    auto* w = static_cast<GtkWebWindow*>(data);
    WindowEvent ev{K::kLoadStarted};
    switch (load) {
      case WEBKIT_LOAD_STARTED:
        w->provisional_ = true;
        ev.url = text_or_empty(webkit_web_view_get_uri(view));
        break;
      case WEBKIT_LOAD_COMMITTED:
        // The page's address from here on: calls are judged by it.
        w->provisional_ = false;
        w->committed_url_ = text_or_empty(webkit_web_view_get_uri(view));
        ev.kind = K::kLoadCommitted;
        ev.url = w->committed_url_;
        break;
      case WEBKIT_LOAD_FINISHED:
        ev.kind = K::kLoadFinished;
        ev.url = w->committed_url_;
        break;
      default:
        return;
    }
    w->report(ev);
  }

  static gboolean on_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* w = static_cast<GtkWebWindow*>(data);
    w->provisional_ = false;
    // Replaced by a newer navigation, or stopped by our own decision.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      return FALSE;
    WindowEvent ev{K::kLoadFailed};
    ev.url = text_or_empty(uri);
    ev.error = error ? error->message : "";
    w->report(ev);
    return FALSE;
  }

  // Same-document moves (history.pushState, fragments) change the address
  // without a commit. A navigation under way changes it too, before its
  // commit: only a move within the committed origin is taken here.
  static void on_uri(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* w = static_cast<GtkWebWindow*>(data);
    std::string url = text_or_empty(webkit_web_view_get_uri(view));
    if (!w->provisional_ && !w->committed_url_.empty() &&
        origin_part(url) == origin_part(w->committed_url_) && !origin_part(url).empty())
      w->committed_url_ = url;
  }

  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    WindowEvent ev{K::kWebProcessGone};
    ev.error = reason == WEBKIT_WEB_PROCESS_CRASHED             ? "The page's process crashed."
               : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "The page used too much memory."
                                                                    : "The page's process was ended.";
    static_cast<GtkWebWindow*>(data)->report(ev);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<GtkWebWindow*>(data);
    char* text = jsc_value_to_string(value);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    // The answer may come from any thread, even after the app object is gone.
    Reply answer([context, reply](std::string json) {
      post_to_main_context([context, reply, json = std::move(json)] {
        JSCValue* v = jsc_value_new_string(context, json.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    });
    CallOrigin origin = w->app_.origin_of(w->options_.label, w->committed_url_);
    w->app_.channel().on_message(origin, text ? text : "", std::move(answer));
    g_free(text);
    return TRUE;
  }

  static gboolean on_beat_timer(gpointer data) {
    static_cast<GtkWebWindow*>(data)->beat();
    return G_SOURCE_CONTINUE;
  }
};

namespace {

struct BeatToken {
  std::shared_ptr<GtkWebWindow*> self;
  unsigned number;
};

}  // namespace

GtkWebWindow::GtkWebWindow(GtkApp& app, WindowOptions options)
    : app_(app), options_(std::move(options)), self_(std::make_shared<GtkWebWindow*>(this)) {}

Result<std::unique_ptr<WebWindow>> GtkWebWindow::make(GtkApp& app, const WindowOptions& options) {
  std::unique_ptr<GtkWebWindow> w(new GtkWebWindow(app, options));
  GtkWebWindow* self = w.get();
  const WindowOptions& o = self->options_;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto add_script = [&](const std::string& source, const char* world) {
    WebKitUserScript* s =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, s);
    webkit_user_script_unref(s);
  };
  add_script(bridge_relay_script(), kBridgeWorld);
  add_script(bridge_main_script(o.label), nullptr);
  if (!o.init_script.empty()) add_script(o.init_script, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                          kBridgeWorld);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(Glue::on_message), self);

  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
                                             "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(self->view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // For development: the pages' console on standard output.
  if (g_getenv("TOLVEY_PAGE_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  self->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(self->window_);
  gtk_window_set_title(gw, o.title.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(o.inner_size.width), static_cast<int>(o.inner_size.height));
  if (o.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(o.min_inner_size->width);
    hints.min_height = static_cast<int>(o.min_inner_size->height);
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (o.position) {
    gtk_window_move(gw, static_cast<int>(o.position->x), static_cast<int>(o.position->y));
  } else if (o.centred) {
    gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_decorated(gw, o.decorations);
  gtk_window_set_focus_on_map(gw, o.focused);
  self->set_always_on_top(o.always_on_top);
  gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->view_));
  gtk_widget_show(GTK_WIDGET(self->view_));

  g_signal_connect(self->window_, "delete-event", G_CALLBACK(Glue::on_delete), self);
  g_signal_connect(self->window_, "destroy", G_CALLBACK(Glue::on_destroy), self);
  g_signal_connect(self->window_, "focus-in-event", G_CALLBACK(Glue::on_focus), self);
  g_signal_connect(self->window_, "focus-out-event", G_CALLBACK(Glue::on_focus), self);
  g_signal_connect(self->window_, "window-state-event", G_CALLBACK(Glue::on_window_state), self);
  g_signal_connect(self->view_, "button-press-event", G_CALLBACK(Glue::on_press), self);
  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(Glue::on_decide), self);
  g_signal_connect(self->view_, "create", G_CALLBACK(Glue::on_create), self);
  g_signal_connect(self->view_, "load-changed", G_CALLBACK(Glue::on_load), self);
  g_signal_connect(self->view_, "load-failed", G_CALLBACK(Glue::on_failed), self);
  g_signal_connect(self->view_, "notify::uri", G_CALLBACK(Glue::on_uri), self);
  g_signal_connect(self->view_, "web-process-terminated", G_CALLBACK(Glue::on_terminated), self);

  if (o.heartbeat_every.count() > 0)
    self->heartbeat_source_ = g_timeout_add(static_cast<guint>(o.heartbeat_every.count()),
                                            Glue::on_beat_timer, self);
  webkit_web_view_load_uri(self->view_, o.url.c_str());
  if (o.visible) self->show();
  if (o.visible && o.focused) self->focus();
  return std::unique_ptr<WebWindow>(std::move(w));
}

GtkWebWindow::~GtkWebWindow() {
  if (!window_) return;
  GtkWidget* window = window_;
  detach();
  gtk_widget_destroy(window);
}

// Cuts every tie from GTK and WebKit back to this object.
void GtkWebWindow::detach() {
  *self_ = nullptr;
  if (heartbeat_source_) g_source_remove(heartbeat_source_);
  heartbeat_source_ = 0;
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  }
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  window_ = nullptr;
  view_ = nullptr;
}

void GtkWebWindow::report(WindowEvent& event) { app_.window_event(options_.label, event); }

// Whether a web view loads the address itself, so that it gets an answer.
bool GtkWebWindow::loadable(const std::string& url) const {
  const auto colon = url.find(':');
  if (colon == std::string::npos) return true;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = g_ascii_tolower(c);
  for (const char* known : {"http", "https", "about", "data", "blob", "file"})
    if (scheme == known) return true;
  return scheme == app_.config().local_scheme;
}

void GtkWebWindow::show() {
  if (window_) gtk_widget_show(window_);
}
void GtkWebWindow::hide() {
  if (window_) gtk_widget_hide(window_);
}
void GtkWebWindow::focus() {
  if (window_ && gtk_widget_get_visible(window_)) gtk_window_present(GTK_WINDOW(window_));
}
void GtkWebWindow::minimize() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}
void GtkWebWindow::unminimize() {
  if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
}
void GtkWebWindow::toggle_maximize() {
  if (!window_) return;
  if (window_state_ & GDK_WINDOW_STATE_MAXIMIZED) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}
void GtkWebWindow::start_dragging() {
  // The window manager moves the window from the press that asked for it.
  if (!window_ || !press_.valid) return;
  press_.valid = false;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, static_cast<int>(press_.x),
                             static_cast<int>(press_.y), press_.time);
}
void GtkWebWindow::set_always_on_top(bool on) {
  always_on_top_ = on;
  if (window_) gtk_window_set_keep_above(GTK_WINDOW(window_), on);
}
void GtkWebWindow::set_decorations(bool on) {
  if (window_) gtk_window_set_decorated(GTK_WINDOW(window_), on);
}
// Undecorated windows get their shadow from the desktop's compositor here.
void GtkWebWindow::set_shadow(bool) {}
// Linux desktops have no common badge on a window's entry.
void GtkWebWindow::set_badge_count(std::optional<std::int64_t>) {}
void GtkWebWindow::navigate(const std::string& url) {
  if (view_) webkit_web_view_load_uri(view_, url.c_str());
}

WindowState GtkWebWindow::state_without_geometry() const {
  WindowState s;
  s.url = committed_url_;
  s.always_on_top = always_on_top_;
  if (!window_) return s;
  GtkWindow* gw = GTK_WINDOW(window_);
  s.visible = gtk_widget_get_visible(window_);
  s.minimized = window_state_ & GDK_WINDOW_STATE_ICONIFIED;
  s.maximized = window_state_ & GDK_WINDOW_STATE_MAXIMIZED;
  s.fullscreen = window_state_ & GDK_WINDOW_STATE_FULLSCREEN;
  s.focused = gtk_window_is_active(gw);
  s.decorated = gtk_window_get_decorated(gw);
  s.title = text_or_empty(gtk_window_get_title(gw));
  s.scale = gtk_widget_get_scale_factor(window_);
  return s;
}

// The geometry costs several round trips to the X server.
WindowState GtkWebWindow::state() const {
  WindowState s = state_without_geometry();
  if (!window_) return s;
  GtkWindow* gw = GTK_WINDOW(window_);
  const double scale = s.scale;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(gw, &x, &y);
  gtk_window_get_size(gw, &w, &h);
  s.outer_position = {x * scale, y * scale};
  s.inner_size = {w * scale, h * scale};
  s.inner_position = s.outer_position;
  s.outer_size = s.inner_size;
  if (GdkWindow* gdk = gtk_widget_get_window(window_); gdk && s.visible) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    s.outer_size = {frame.width * scale, frame.height * scale};
    int ox = 0, oy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    s.inner_position = {ox * scale, oy * scale};
  }
  return s;
}

void GtkWebWindow::post_to_page(const std::string& message_json) {
  if (!view_) return;
  std::string script = bridge_deliver_script(message_json);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, kBridgeWorld, nullptr, nullptr,
                                      nullptr, nullptr);
}

void GtkWebWindow::keep_in_page(const std::string& origin, const std::string& command,
                                const std::string& reply_json) {
  if (!view_) return;
  std::string script = bridge_keep_script(origin, command, reply_json);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, kBridgeWorld, nullptr, nullptr,
                                      nullptr, nullptr);
}

void GtkWebWindow::destroy() {
  if (window_) gtk_widget_destroy(window_);  // "destroy" reports it
}

// One tiny script in the bridge's world: a page whose main thread is busy
// cannot run it, though its process still answers WebKit.
void GtkWebWindow::beat() {
  if (!view_ || beat_pending_) return;
  beat_pending_ = true;
  unsigned number = ++beat_number_;
  webkit_web_view_evaluate_javascript(
      view_, "1", -1, kBridgeWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<BeatToken> token(static_cast<BeatToken*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (v) g_object_unref(v);
        g_clear_error(&error);
        GtkWebWindow* w = *token->self;
        if (!w || token->number != w->beat_number_) return;
        w->beat_pending_ = false;
        if (w->unresponsive_) {
          w->unresponsive_ = false;
          WindowEvent ev{K::kResponsive};
          w->report(ev);
        }
      },
      new BeatToken{self_, number});
  g_timeout_add(static_cast<guint>(options_.heartbeat_limit.count()),
                [](gpointer data) -> gboolean {
                  std::unique_ptr<BeatToken> token(static_cast<BeatToken*>(data));
                  GtkWebWindow* w = *token->self;
                  if (w && w->beat_pending_ && token->number == w->beat_number_ && !w->unresponsive_) {
                    w->unresponsive_ = true;
                    WindowEvent ev{K::kUnresponsive};
                    w->report(ev);
                  }
                  return G_SOURCE_REMOVE;
                },
                new BeatToken{self_, number});
}

}  // namespace tolvey::platform::gtk
