// The page bridge as the program injects it (docs/page-bridge.md):
// window.__TOLVEY_BRIDGE__.invoke(cmd, args) -> Promise, with events through
// "plugin:event|listen" and a registered callback. Outside the desktop app
// every call fails politely, so the page still opens in a browser.
(function () {
  'use strict';
  const api = window.__TOLVEY_BRIDGE__;
  const present = Boolean(api && typeof api.invoke === 'function');
  const missing = () => Promise.reject(new Error('Not inside the Tolvey desktop app.'));
  window.demoBridge = {
    inApp: Boolean(window.__TOLVEY_APP__) && present,
    init: window.__TOLVEY_APP__ || null,
    invoke: (cmd, args) => (present ? api.invoke(cmd, args || {}) : missing()),
    // Calls fn with {event, id, payload} for each event; resolves with the
    // subscription id.
    listen: (event, fn) =>
      present
        ? api.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: api.transformCallback(fn) })
        : missing(),
  };
})();
