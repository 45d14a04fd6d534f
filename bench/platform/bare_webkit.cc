// The floor of the stack: a bare GTK window with one WebKit view that loads
// the same page as platform_demo from a custom scheme, and reports when the
// page's module script has run ("loaded-ms N" since the process started).
// TOLVEY_DEMO_EXIT_WHEN_LOADED: end then; otherwise run until killed.
// --size WxH: the window's size (800x600 unless given); a window's memory
// grows with its pixels, so a comparison gives both windows one size.
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

double process_ms() {
  std::ifstream stat("/proc/self/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(s.substr(s.rfind(')') + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) start_ticks = std::stoull(field);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6 - start_ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}

const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Demo</title>
<script type="module" crossorigin src="./demo.js"></script></head>
<body><h1>Tolvey platform demo</h1><p id="p">loading</p></body></html>)";
const char* kScript = R"(window.webkit.messageHandlers.loaded.postMessage('loaded');
document.getElementById('p').textContent = 'loaded';)";

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  bool page = path == "/index.html";
  const char* body = page ? kPage : kScript;
  GInputStream* stream = g_memory_input_stream_new_from_data(body, -1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, -1);
  webkit_uri_scheme_response_set_content_type(response, page ? "text/html" : "text/javascript");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "bare://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void loaded(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::printf("loaded-ms %.1f\n", process_ms());
  std::fflush(stdout);
  if (std::getenv("TOLVEY_DEMO_EXIT_WHEN_LOADED")) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int width = 800, height = 600;
  if (argc == 3 && std::string(argv[1]) == "--size" &&
      std::sscanf(argv[2], "%dx%d", &width, &height) != 2) {
    std::fprintf(stderr, "--size wants WIDTHxHEIGHT\n");
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), "bare");
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "loaded");
  g_signal_connect(content, "script-message-received::loaded", G_CALLBACK(loaded), nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
