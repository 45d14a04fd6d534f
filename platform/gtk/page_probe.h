// Reaching into a real window's page from a test: run script in it, picture
// it, press and type on it as a person would.
//
// Only test programs link this (library tolvey_platform_gtk_probe); the
// desktop program does not carry it, so nothing a page or the environment
// does can reach it.
//
// Thread-safety: any thread but the main one. Each call hands its work to the
// main loop and waits for it at most `limit`; a call that outlives its limit
// fails and its late answer is dropped.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "platform/app.h"

namespace tolvey::platform::gtk {

using std::chrono::milliseconds;

// Runs `body` as the body of an async function in the page's own world (where
// the page's scripts and its bridge live) and returns what it returns, as
// JSON (undefined as null). A throw or a rejection fails with its text.
[[nodiscard]] Result<Json> run_in_page(App& app, std::string_view label, const std::string& body,
                                       milliseconds limit = milliseconds(30000));

// Writes the visible part of the window's page as a PNG file.
[[nodiscard]] Status save_page_png(App& app, std::string_view label, const std::filesystem::path& file,
                                   milliseconds limit = milliseconds(30000));

// A press and release of the primary button at (x, y) of the page's view, as
// the X server delivers it.
[[nodiscard]] Status click_in_page(App& app, std::string_view label, double x, double y,
                                   milliseconds limit = milliseconds(30000));

// Key presses for each character of `text` (and "\n" as Enter) to the page's
// view, which gives them to its focused element.
[[nodiscard]] Status type_in_page(App& app, std::string_view label, std::string_view text,
                                  milliseconds limit = milliseconds(30000));

}  // namespace tolvey::platform::gtk
