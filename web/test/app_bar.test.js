// The app bar (shell/app_bar.js) in a page of its own, with fake timers: it
// waits for the page's own title bar and draws ours when none comes.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "./fake_bridge.js";

const SCRIPT = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../shell/app_bar.js"), "utf8");
const INIT = { app: "Tolvey", bar: { buttons: "ours-right", inset: 0 }, system: "linux", waitMs: 2000 };

const bar = () => document.getElementById("tolvey-app-bar");
const settle = () => vi.advanceTimersByTimeAsync(0);  // lets the probe's answer arrive

// Runs the script as the window's init script would, after a fresh document.
function start({ title = "", mark, padding, probe = () => ({}), label = "main", complete = true } = {}) {
  document.documentElement.removeAttribute("data-app-bar");
  if (mark !== undefined) document.documentElement.setAttribute("data-app-bar", mark);
  document.head.innerHTML = "";
  document.title = title;
  document.body.innerHTML = "<p>page</p>";
  document.body.removeAttribute("style");
  if (padding) document.body.style.paddingTop = padding;
  Object.defineProperty(document, "readyState", { value: complete ? "complete" : "loading", configurable: true });
  const f = fakeBridge({ label, handlers: { app_info: probe } });
  window.__TOLVEY_APP__ = INIT;
  window.__TOLVEY_BRIDGE__ = f.bridge;
  new Function(SCRIPT)();
  return f;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  bar()?.remove();
  delete window.__TOLVEY_APP__;
  delete window.__TOLVEY_BRIDGE__;
});

describe("the app bar", () => {
  it("draws after waitMs when the page has no bar of its own, with the three buttons", async () => {
    const f = start({ title: "Inbox" });
    await settle();
    expect(f.named("app_info")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(bar()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    const b = bar();
    expect(b).not.toBeNull();
    expect(b.getAttribute("role")).toBe("banner");
    expect(b.hasAttribute("data-tolvey-drag-region")).toBe(true);
    expect(b.style.height).toBe("36px");
    expect(b.style.paddingLeft).toBe("12px");
    expect(b.querySelector("span").textContent).toBe("Tolvey: Inbox");
    const buttons = [...b.querySelectorAll("button")];
    expect(buttons.map((x) => x.getAttribute("aria-label"))).toEqual(["Minimize", "Maximize", "Close"]);
    expect(buttons.map((x) => x.title)).toEqual(["Minimize", "Maximize", "Close"]);
    for (const x of buttons) {
      expect(x.type).toBe("button");
      expect(x.hasAttribute("data-tolvey-drag-region")).toBe(false);
      expect(x.querySelector("svg")).not.toBeNull();
    }
    expect(document.body.style.paddingTop).toBe("36px");
  });

  it.each([
    ["Inbox", "Tolvey: Inbox"],
    ["  Inbox  ", "Tolvey: Inbox"],
    ["", "Tolvey"],
    ["   ", "Tolvey"],
    ["Tolvey", "Tolvey"],
  ])("names the page %j as %j, and keeps that name when the title changes", async (title, name) => {
    start({ title });
    await vi.advanceTimersByTimeAsync(2000);
    expect(bar().querySelector("span").textContent).toBe(name);
    document.title = "Later";
    await vi.advanceTimersByTimeAsync(1000);
    expect(bar().querySelector("span").textContent).toBe(name);
  });

  it("never draws on a page that says ready from the start (the local screens)", async () => {
    start({ mark: "ready" });
    await vi.advanceTimersByTimeAsync(10000);
    expect(bar()).toBeNull();
  });

  it("never draws for a page that marks itself ready within waitMs", async () => {
    start();
    await vi.advanceTimersByTimeAsync(1500);
    document.documentElement.setAttribute("data-app-bar", "ready");
    await vi.advanceTimersByTimeAsync(5000);
    expect(bar()).toBeNull();
  });

  it("shows from 2 s to 5 s for a page that marks itself 5 s after, and gives the padding back", async () => {
    start({ padding: "10px" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(bar()).not.toBeNull();
    expect(document.body.style.paddingTop).toBe("36px");
    await vi.advanceTimersByTimeAsync(3000);
    document.documentElement.setAttribute("data-app-bar", "ready");
    await settle();
    expect(bar()).toBeNull();
    expect(document.body.style.paddingTop).toBe("10px");
  });

  it("leaves a body without padding with none, and draws again 250 ms after the mark goes", async () => {
    start({ mark: "ready" });
    await vi.advanceTimersByTimeAsync(3000);
    document.documentElement.removeAttribute("data-app-bar");
    await vi.advanceTimersByTimeAsync(249);
    expect(bar()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(bar()).not.toBeNull();
    document.documentElement.setAttribute("data-app-bar", "ready");
    await settle();
    expect(bar()).toBeNull();
    expect(document.body.getAttribute("style") ?? "").not.toContain("padding");
  });

  it("waits for the load when the document is still loading", async () => {
    start({ complete: false });
    await vi.advanceTimersByTimeAsync(5000);
    expect(bar()).toBeNull();
    window.dispatchEvent(new Event("load"));
    await vi.advanceTimersByTimeAsync(1999);
    expect(bar()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(bar()).not.toBeNull();
  });

  it("draws nothing when the probe is refused, and calls nothing outside the program", async () => {
    start({ probe: () => Promise.reject("Command app_info not allowed by ACL") });
    await vi.advanceTimersByTimeAsync(10000);
    expect(bar()).toBeNull();

    window.__TOLVEY_APP__ = INIT;
    delete window.__TOLVEY_BRIDGE__;
    expect(() => new Function(SCRIPT)()).not.toThrow();
    await vi.advanceTimersByTimeAsync(10000);
    expect(bar()).toBeNull();
  });

  it("refuses its own call without the bridge with the error 'not in the app'", async () => {
    const reject = vi.spyOn(Promise, "reject");
    try {
      window.__TOLVEY_APP__ = INIT;
      delete window.__TOLVEY_BRIDGE__;
      new Function(SCRIPT)();
      await settle();
      expect(reject).toHaveBeenCalledWith(new Error("not in the app"));
    } finally {
      reject.mockRestore();
    }
  });

  it("sends each button's window command for its own window, ignoring failures", async () => {
    const f = start({ label: "meters" });
    f.bridge.invoke = ((invoke) => (cmd, args) =>
      cmd === "plugin:window|close" ? (f.calls.push({ cmd, args }), Promise.reject("no")) : invoke(cmd, args))(
      f.bridge.invoke);
    await vi.advanceTimersByTimeAsync(2000);
    for (const b of bar().querySelectorAll("button")) b.click();
    await settle();
    expect(f.calls.filter((c) => c.cmd.startsWith("plugin:window|"))).toEqual([
      { cmd: "plugin:window|minimize", args: { label: "meters" } },
      { cmd: "plugin:window|toggle_maximize", args: { label: "meters" } },
      { cmd: "plugin:window|close", args: { label: "meters" } },
    ]);
  });

  it("colours the close button red under the pointer and the others grey", async () => {
    start();
    await vi.advanceTimersByTimeAsync(2000);
    const [min, , close] = bar().querySelectorAll("button");
    close.dispatchEvent(new Event("mouseenter"));
    expect(close.style.background).toContain("rgb(196, 43, 28)");
    expect(close.style.color).toBe("rgb(255, 255, 255)");
    close.dispatchEvent(new Event("mouseleave"));
    expect(close.style.background).toContain("transparent");
    expect(close.style.color).toBe("inherit");
    min.dispatchEvent(new Event("mouseenter"));
    expect(min.style.background).toContain("rgba(128, 128, 128, 0.18)");
  });
});
