// A stand-in for the framework's page bridge: records calls, answers them
// from per-command handlers, and delivers events to subscribed callbacks.
export function fakeBridge({ label = "main", handlers = {} } = {}) {
  const calls = [];
  const callbacks = new Map();
  const listeners = [];  // {event, handler, id}
  let next = 1;
  const bridge = {
    metadata: { currentWindow: { label } },
    transformCallback(fn) {
      const n = next++;
      callbacks.set(n, fn);
      return n;
    },
    unregisterCallback(n) {
      callbacks.delete(n);
    },
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      if (cmd === "plugin:event|listen") {
        const id = next++;
        listeners.push({ event: args.event, handler: args.handler, id });
        return Promise.resolve(id);
      }
      if (cmd === "plugin:event|unlisten") {
        const i = listeners.findIndex((l) => l.id === args.eventId);
        if (i >= 0) listeners.splice(i, 1);
        return Promise.resolve(null);
      }
      const h = handlers[cmd];
      if (!h) return Promise.resolve(null);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
  };
  return {
    bridge,
    calls,
    listeners,
    named: (cmd) => calls.filter((c) => c.cmd === cmd),
    emit(event, payload) {
      for (const l of listeners.filter((x) => x.event === event)) {
        callbacks.get(l.handler)?.({ event, id: l.id, payload });
      }
    },
  };
}
