#include "platform/bridge_script.h"

#include "common/json.h"

namespace tolvey::platform {

namespace {

// A JSON string literal is also a JavaScript one; ASCII only, so no line
// separator can end it early.
std::string js_string(const std::string& text) {
  return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

constexpr const char* kMain = R"JS((function () {
  'use strict';
  if (window.__TOLVEY_BRIDGE__) return;
  var TAG = '__tolveyBridge';
  var label = @LABEL@;
  // Taken before the page's own scripts can replace them.
  var post = window.postMessage.bind(window);
  var listen = EventTarget.prototype.addEventListener.bind(window);
  var pending = new Map();
  var callbacks = new Map();
  var nextCall = 1;
  var nextCallback = 1;

  function bytesOf(a) {
    if (a instanceof ArrayBuffer) return Array.from(new Uint8Array(a));
    if (ArrayBuffer.isView(a)) return Array.from(new Uint8Array(a.buffer, a.byteOffset, a.byteLength));
    return null;
  }

  function invoke(cmd, args) {
    if (args === undefined) args = {};
    return new Promise(function (resolve, reject) {
      var message;
      try {
        var bytes = bytesOf(args);
        message = bytes ? { cmd: String(cmd), args: bytes, raw: true }
                        : { cmd: String(cmd), args: JSON.stringify(args), raw: false };
      } catch (e) {
        reject(String((e && e.message) || e));
        return;
      }
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      message[TAG] = 'call';
      message.id = id;
      post(message, '*');
    });
  }

  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, function (value) {
      if (once) callbacks.delete(id);
      if (typeof fn === 'function') fn(value);
    });
    return id;
  }

  function unregisterCallback(id) { callbacks.delete(id); }

  listen('message', function (e) {
    if (e.source !== window) return;
    var d = e.data;
    if (!d || typeof d !== 'object' || typeof d[TAG] !== 'string') return;
    if (d[TAG] === 'reply') {
      var p = pending.get(d.id);
      if (!p) return;
      pending.delete(d.id);
      var r;
      try { r = JSON.parse(d.reply); } catch (_) { r = { error: 'The reply could not be read.' }; }
      if (r && Object.prototype.hasOwnProperty.call(r, 'error')) p.reject(r.error);
      else p.resolve(r && r.value !== undefined ? r.value : null);
    } else if (d[TAG] === 'event') {
      var cb = callbacks.get(d.handler);
      if (!cb) return;
      var ev;
      try { ev = JSON.parse(d.event); } catch (_) { return; }
      cb(ev);
    }
  }, true);

  // A press on an element that carries the attribute itself drags the
  // window; a double press toggles maximise.
  listen('mousedown', function (e) {
    var t = e.target;
    if (e.button !== 0 || !(t instanceof Element) || !t.hasAttribute('data-tolvey-drag-region')) return;
    e.preventDefault();
    var cmd = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    invoke(cmd, { label: label }).catch(function () {});
  }, true);

  var bridge = Object.freeze({
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    metadata: Object.freeze({ currentWindow: Object.freeze({ label: label }) }),
  });
  Object.defineProperty(window, '__TOLVEY_BRIDGE__', { value: bridge, writable: false, configurable: false });
})();
)JS";

constexpr const char* kRelay = R"JS((function () {
  'use strict';
  var TAG = '__tolveyBridge';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[@HANDLER@];
  if (!handler) return;
  // Answers the program left with this document (command -> reply text):
  // a page that asks one of them again and again, while nothing changes,
  // never wakes the program for it.
  var kept = new Map();

  function answer(id, reply) {
    var m = { id: id, reply: reply };
    m[TAG] = 'reply';
    window.postMessage(m, '*');
  }

  window.addEventListener('message', function (e) {
    // Only this window's own page; a frame inside it is another source.
    if (e.source !== window) return;
    var d = e.data;
    if (!d || typeof d !== 'object' || d[TAG] !== 'call') return;
    var id = d.id;
    var cmd = String(d.cmd);
    if (kept.has(cmd)) {
      answer(id, kept.get(cmd));
      return;
    }
    // The sending document's origin, read in this world, where the page
    // cannot change it: the program judges the call by it.
    var message = JSON.stringify({ cmd: cmd, args: d.args, raw: d.raw === true, origin: e.origin });
    handler.postMessage(message).then(
      function (reply) { answer(id, String(reply)); },
      function (err) { answer(id, JSON.stringify({ error: String((err && err.message) || err) })); });
  }, true);

  window.__tolveyDeliver = function (text) {
    var e = JSON.parse(text);
    var m = { handler: e.handler, event: JSON.stringify(e.event) };
    m[TAG] = 'event';
    window.postMessage(m, '*');
  };

  // Meant for one document: a later one in this window (another origin, once
  // the program has seen the move) must not answer with it.
  window.__tolveyKeep = function (origin, cmd, reply) {
    if (location.origin === origin) kept.set(cmd, reply);
  };
})();
)JS";

std::string replace(std::string text, const std::string& key, const std::string& value) {
  auto at = text.find(key);
  if (at != std::string::npos) text.replace(at, key.size(), value);
  return text;
}

}  // namespace

std::string bridge_main_script(const std::string& label) {
  return replace(kMain, "@LABEL@", js_string(label));
}

std::string bridge_relay_script() { return replace(kRelay, "@HANDLER@", js_string(kBridgeHandler)); }

std::string bridge_deliver_script(const std::string& message_json) {
  return "window.__tolveyDeliver && window.__tolveyDeliver(" + js_string(message_json) + ");";
}

std::string bridge_keep_script(const std::string& origin, const std::string& command,
                               const std::string& reply_json) {
  return "window.__tolveyKeep && window.__tolveyKeep(" + js_string(origin) + ", " + js_string(command) +
         ", " + js_string(reply_json) + ");";
}

}  // namespace tolvey::platform
