// The page's way to the program: the framework's page bridge, with the
// answers the screens need when the page is opened outside the program.

export const OUTSIDE = "This page runs only inside the Tolvey app.";

// The text of a failed command: the bridge rejects with a string.
export function errorText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

export function makeBridge(win = window) {
  const raw = () => win.__TOLVEY_BRIDGE__;

  function invoke(cmd, args = {}) {
    const b = raw();
    if (!b || typeof b.invoke !== "function") return Promise.reject(OUTSIDE);
    try {
      return Promise.resolve(b.invoke(cmd, args)).catch((e) => Promise.reject(errorText(e)));
    } catch (e) {
      return Promise.reject(errorText(e));
    }
  }

  function label() {
    return raw()?.metadata?.currentWindow?.label || "main";
  }

  // Subscribes fn to the event's payloads; returns the function that ends it.
  function listen(event, fn) {
    const b = raw();
    if (!b || typeof b.transformCallback !== "function") return () => {};
    const handler = b.transformCallback((msg) => fn(msg?.payload));
    const id = invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler });
    id.catch(() => {});
    return () => {
      id.then((eventId) => invoke("plugin:event|unlisten", { event, eventId })).catch(() => {});
      b.unregisterCallback?.(handler);
    };
  }

  return { invoke, label, listen };
}
