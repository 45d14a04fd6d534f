#include "platform/bridge_script.h"

#include "common/json.h"

namespace tolvey::platform {

namespace {

// A JSON string literal is also a JavaScript one; ASCII only, so no line
// separator can end it early.
std::string js_string(const std::string& text) {
  return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// The two worlds share the window, not their objects: each call, reply and
// event crosses as a CustomEvent on the window whose detail is text. The
// event is dispatched at once, so a round trip waits for no task queue; a
// frame of another origin cannot reach this window's events.
constexpr const char* kMain = R"JS((function () {
  'use strict';
  if (window.__TOLVEY_BRIDGE__) return;
  var label = @LABEL@;
  // Taken before the page's own scripts can replace them.
  var listen = EventTarget.prototype.addEventListener.bind(window);
  var dispatch = EventTarget.prototype.dispatchEvent.bind(window);
  var Custom = window.CustomEvent;
  var pending = new Map();
  var waiting = [];  // calls made before the relay ran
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
      var text;
      var id = nextCall++;
      try {
        var bytes = bytesOf(args);
        text = JSON.stringify(bytes ? { id: id, cmd: String(cmd), args: bytes, raw: true }
                                    : { id: id, cmd: String(cmd), args: JSON.stringify(args), raw: false });
      } catch (e) {
        reject(String((e && e.message) || e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      send(text);
    });
  }

  // The relay takes a call by cancelling its event. Scripts that run at
  // document start may call before the relay exists: their calls wait for it.
  function send(text) {
    if (dispatch(new Custom('__tolveyBridge.call', { detail: text, cancelable: true }))) waiting.push(text);
  }
  listen('__tolveyBridge.ready', function () {
    var calls = waiting;
    waiting = [];
    calls.forEach(send);
  }, true);

  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, function (value) {
      if (once) callbacks.delete(id);
      if (typeof fn === 'function') fn(value);
    });
    return id;
  }

  function unregisterCallback(id) { callbacks.delete(id); }

  // "id" and the reply's JSON text, on two lines.
  listen('__tolveyBridge.reply', function (e) {
    if (typeof e.detail !== 'string') return;
    var cut = e.detail.indexOf('\n');
    var id = Number(e.detail.slice(0, cut));
    var p = cut > 0 && pending.get(id);
    if (!p) return;
    pending.delete(id);
    var r;
    try { r = JSON.parse(e.detail.slice(cut + 1)); } catch (_) { r = { error: 'The reply could not be read.' }; }
    if (r && Object.prototype.hasOwnProperty.call(r, 'error')) p.reject(r.error);
    else p.resolve(r && r.value !== undefined ? r.value : null);
  }, true);

  // {"handler": callback number, "event": {...}}
  listen('__tolveyBridge.event', function (e) {
    if (typeof e.detail !== 'string') return;
    var m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    var cb = m && callbacks.get(m.handler);
    if (cb) cb(m.event);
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
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[@HANDLER@];
  if (!handler) return;
  // Answers the program left with this document (command -> reply text):
  // a page that asks one of them again and again, while nothing changes,
  // never wakes the program for it.
  var kept = new Map();

  function send(type, text) { window.dispatchEvent(new CustomEvent(type, { detail: text })); }
  function answer(id, reply) { send('__tolveyBridge.reply', id + '\n' + reply); }

  window.addEventListener('__tolveyBridge.call', function (e) {
    if (typeof e.detail !== 'string') return;
    var d;
    try { d = JSON.parse(e.detail); } catch (_) { return; }
    if (!d || typeof d !== 'object' || typeof d.id !== 'number') return;
    e.preventDefault();
    var id = d.id;
    var cmd = String(d.cmd);
    if (kept.has(cmd)) {
      answer(id, kept.get(cmd));
      return;
    }
    // The origin of this document, read in this world, where the page cannot
    // change it: the program judges the call by it, and refuses it once
    // another document has taken the window.
    var message = JSON.stringify({ cmd: cmd, args: d.args, raw: d.raw === true, origin: location.origin });
    handler.postMessage(message).then(
      function (reply) { answer(id, String(reply)); },
      function (err) { answer(id, JSON.stringify({ error: String((err && err.message) || err) })); });
  }, true);

  window.__tolveyDeliver = function (text) { send('__tolveyBridge.event', text); };
  send('__tolveyBridge.ready', '');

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
