#include "platform/gtk/page_probe.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/gtk_window.h"

namespace tolvey::platform::gtk {

namespace {

// One answer, handed from the main loop to the waiting thread. Shared, so an
// answer that comes after the waiter gave up lands somewhere harmless.
template <class T>
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<T>> result;

  void put(Result<T> r) {
    std::lock_guard lock(mu);
    if (!result) result.emplace(std::move(r));
    cv.notify_all();
  }
  Result<T> wait(milliseconds limit) {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, limit, [&] { return result.has_value(); }))
      return fail("The page did not answer in time.");
    return std::move(*result);
  }
};

// Main thread: the web view of the window, or null.
WebKitWebView* view_of(App& app, std::string_view label) {
  auto* w = dynamic_cast<GtkWebWindow*>(app.native_window(label));
  return w ? w->web_view() : nullptr;
}

// WebKit maps a snapshot's pixels into memory shared with the page's process
// (memfd "WebKitSharedMemory") with calls ThreadSanitizer does not see, so it
// never learns the memory is new: the marks of a finished JavaScriptCore
// thread whose stack was once at that address stay, and the first reader is
// reported. Only that one read is hidden from it.
#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
void ignore_reads_begin() { AnnotateIgnoreReadsBegin(__FILE__, __LINE__); }
void ignore_reads_end() { AnnotateIgnoreReadsEnd(__FILE__, __LINE__); }
#else
void ignore_reads_begin() {}
void ignore_reads_end() {}
#endif

// Main thread, while `snapshot` is held: its pixels in a picture of our own.
// A snapshot's pixels are memory that WebKit shares with the page's process
// and maps where it pleases; they are read here, once, and everything after
// (the PNG) reads the copy.
cairo_surface_t* own_copy(cairo_surface_t* snapshot) {
  if (cairo_surface_get_type(snapshot) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
  cairo_surface_flush(snapshot);
  const int width = cairo_image_surface_get_width(snapshot);
  const int height = cairo_image_surface_get_height(snapshot);
  cairo_surface_t* copy = cairo_image_surface_create(cairo_image_surface_get_format(snapshot), width, height);
  if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(copy);
    return nullptr;
  }
  const int from_stride = cairo_image_surface_get_stride(snapshot);
  const int to_stride = cairo_image_surface_get_stride(copy);
  const unsigned char* from = cairo_image_surface_get_data(snapshot);
  unsigned char* to = cairo_image_surface_get_data(copy);
  if (!from || !to) {
    cairo_surface_destroy(copy);
    return nullptr;
  }
  cairo_surface_flush(copy);
  ignore_reads_begin();
  for (int y = 0; y < height; ++y)
    std::memcpy(to + std::size_t(y) * to_stride, from + std::size_t(y) * from_stride,
                std::size_t(std::min(from_stride, to_stride)));
  ignore_reads_end();
  cairo_surface_mark_dirty(copy);
  return copy;
}

// Runs `start` on the main loop with the window's view (held for the call)
// and waits for it to put the answer.
template <class T>
Result<T> on_view(App& app, std::string_view label, milliseconds limit,
                  std::function<void(WebKitWebView*, std::shared_ptr<Slot<T>>)> start) {
  if (app.on_main_thread()) return fail("Not from the main thread: it would wait for itself.");
  auto slot = std::make_shared<Slot<T>>();
  app.post([&app, label = std::string(label), slot, start = std::move(start)] {
    WebKitWebView* view = view_of(app, label);
    if (!view) {
      slot->put(fail("No window " + label + "."));
      return;
    }
    start(view, slot);
  });
  return slot->wait(limit);
}

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// Hands one event to GTK, as the X server's would be.
void deliver(GdkEvent* ev) {
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

}  // namespace

Result<Json> run_in_page(App& app, std::string_view label, const std::string& body, milliseconds limit) {
  using S = std::shared_ptr<Slot<Json>>;
  return on_view<Json>(app, label, limit, [body](WebKitWebView* view, S slot) {
    // The value goes back as JSON text, so what comes out is plain data.
    std::string wrapped = "const __value = await (async () => {\n" + body +
                          "\n})();\nreturn __value === undefined ? 'null' : JSON.stringify(__value);";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<S> slot(static_cast<S*>(data));
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                              &error);
          if (!v) {
            (*slot)->put(fail(take_error(error)));
            return;
          }
          char* text = jsc_value_is_string(v) ? jsc_value_to_string(v) : nullptr;
          g_object_unref(v);
          if (!text) {
            (*slot)->put(fail("The script's value is not JSON."));
            return;
          }
          auto parsed = parse_json_strict(text, RepeatedKeys::keep_last);
          g_free(text);
          (*slot)->put(std::move(parsed));
        },
        new S(std::move(slot)));
  });
}

Status save_page_png(App& app, std::string_view label, const std::filesystem::path& file, milliseconds limit) {
  using S = std::shared_ptr<Slot<bool>>;
  auto done = on_view<bool>(app, label, limit, [file](WebKitWebView* view, S slot) {
    struct Job {
      S slot;
      std::filesystem::path file;
    };
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Job> job(static_cast<Job*>(data));
          GError* error = nullptr;
          cairo_surface_t* snapshot =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!snapshot) {
            job->slot->put(fail(take_error(error)));
            return;
          }
          cairo_surface_t* s = own_copy(snapshot);
          cairo_surface_destroy(snapshot);
          if (!s) {
            job->slot->put(fail("The snapshot is not a picture."));
            return;
          }
          cairo_status_t written = cairo_surface_write_to_png(s, job->file.c_str());
          cairo_surface_destroy(s);
          if (written != CAIRO_STATUS_SUCCESS) {
            job->slot->put(fail(std::string("The picture could not be written: ") + cairo_status_to_string(written)));
            return;
          }
          job->slot->put(true);
        },
        new Job{std::move(slot), file});
  });
  if (!done.ok()) return std::move(done).take_error();
  return {};
}

Status click_in_page(App& app, std::string_view label, double x, double y, milliseconds limit) {
  auto done = on_view<bool>(app, label, limit, [x, y](WebKitWebView* view, std::shared_ptr<Slot<bool>> slot) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view));
    if (!gdk) {
      slot->put(fail("The window is not shown."));
      return;
    }
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
    int ox = 0, oy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* ev = gdk_event_new(type);
      if (type == GDK_MOTION_NOTIFY) {
        ev->motion.window = GDK_WINDOW(g_object_ref(gdk));
        ev->motion.time = GDK_CURRENT_TIME;
        ev->motion.x = x;
        ev->motion.y = y;
        ev->motion.x_root = ox + x;
        ev->motion.y_root = oy + y;
      } else {
        ev->button.window = GDK_WINDOW(g_object_ref(gdk));
        ev->button.time = GDK_CURRENT_TIME;
        ev->button.x = x;
        ev->button.y = y;
        ev->button.x_root = ox + x;
        ev->button.y_root = oy + y;
        ev->button.button = 1;
        if (type == GDK_BUTTON_RELEASE) ev->button.state = GDK_BUTTON1_MASK;
      }
      gdk_event_set_device(ev, pointer);
      deliver(ev);
    }
    slot->put(true);
  });
  if (!done.ok()) return std::move(done).take_error();
  return {};
}

Status type_in_page(App& app, std::string_view label, std::string_view text, milliseconds limit) {
  auto done = on_view<bool>(app, label, limit, [text = std::string(text)](WebKitWebView* view,
                                                                          std::shared_ptr<Slot<bool>> slot) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view));
    if (!gdk) {
      slot->put(fail("The window is not shown."));
      return;
    }
    gtk_widget_grab_focus(GTK_WIDGET(view));
    GdkDisplay* display = gdk_window_get_display(gdk);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    for (const char* p = text.c_str(); *p;) {
      const gunichar c = g_utf8_get_char(p);
      p = g_utf8_next_char(p);
      const guint keyval = c == '\n' ? GDK_KEY_Return : gdk_unicode_to_keyval(c);
      GdkKeymapKey* keys = nullptr;
      gint n = 0;
      guint16 code = 0;
      guint state = 0;
      if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &n) && n > 0) {
        code = static_cast<guint16>(keys[0].keycode);
        if (keys[0].level == 1) state = GDK_SHIFT_MASK;
      }
      g_free(keys);
      for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* ev = gdk_event_new(type);
        ev->key.window = GDK_WINDOW(g_object_ref(gdk));
        ev->key.time = GDK_CURRENT_TIME;
        ev->key.keyval = keyval;
        ev->key.hardware_keycode = code;
        ev->key.state = state;
        gdk_event_set_device(ev, keyboard);
        deliver(ev);
      }
    }
    slot->put(true);
  });
  if (!done.ok()) return std::move(done).take_error();
  return {};
}

}  // namespace tolvey::platform::gtk
