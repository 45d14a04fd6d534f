import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { App } from "../src/app.jsx";
import { makeBridge } from "../src/bridge.js";
import { fakeBridge } from "./fake_bridge.js";

let root;
beforeEach(() => {
  root = document.createElement("div");
  document.body.appendChild(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.useRealTimers();
});

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

// A deferred reply the test settles by hand.
function later() {
  let resolve, reject;
  const promise = new Promise((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}

const LINUX = { app: "Tolvey", system: "linux", follow: null };

async function mount(handlers, opts = {}) {
  const f = fakeBridge({ handlers: { app_info: () => LINUX, ...handlers }, ...opts });
  await act(() => render(<App bridge={makeBridge({ __TOLVEY_BRIDGE__: f.bridge })} />, root));
  await flush();
  return f;
}

const $ = (sel) => root.querySelector(sel);
const $$ = (sel) => [...root.querySelectorAll(sel)];
const button = (label) => $$("button").find((b) => b.textContent === label || b.getAttribute("aria-label") === label);
const texts = (sel) => $$(sel).map((e) => e.textContent);
const click = (label) => act(() => button(label).click());

async function show(f, screen) {
  await act(() => f.emit("tolvey:screen", screen));
  await flush();
}

async function type(text) {
  const input = $("input");
  await act(() => {
    input.value = text;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function key(init) {
  await act(() => $("input").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true, ...init })));
  await flush();
}

describe("start-up", () => {
  it("shows the default bar over the spinner before any reply", async () => {
    const never = () => new Promise(() => {});
    await mount({ app_info: never, screen_state: never });
    expect($(".bar").dataset.system).toBe("macos");
    expect($(".bar-name").textContent).toBe("Tolvey");
    expect($$(".caption")).toHaveLength(0);
    const spinner = $("[role=progressbar]");
    expect(spinner.getAttribute("aria-label")).toBe("Opening Tolvey");
    expect(spinner.textContent).toBe("");
    for (const el of [$(".bar"), $(".bar-name"), $(".bar-space")]) expect(el.hasAttribute("data-tolvey-drag-region")).toBe(true);
  });

  it("subscribes and asks in the given order", async () => {
    const f = await mount({ screen_state: () => ({ screen: "loading" }) });
    const order = f.calls.map((c) => (c.cmd === "plugin:event|listen" ? `listen ${c.args.event}` : c.cmd));
    expect(order).toEqual(["listen tolvey:focus", "app_info", "listen tolvey:follow", "screen_state", "listen tolvey:screen"]);
  });

  it("polls screen_state every 3 s, keeping the screen when the poll fails", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let answer = { screen: "unreachable", origin: "https://h", words: "Down." };
    const f = await mount({ screen_state: () => answer });
    expect($("h1").textContent).toBe("Can't reach your Tolvey");
    answer = { screen: "update", version: "2.0.0", current: "0.1.2", reason: "Ready.", failed: false };
    await act(() => vi.advanceTimersByTime(2999));
    await flush();
    expect(f.named("screen_state")).toHaveLength(1);
    await act(() => vi.advanceTimersByTime(1));
    await flush();
    expect(f.named("screen_state")).toHaveLength(2);
    expect($("h1").textContent).toBe("A new Tolvey is ready");
    answer = null;
    f.bridge.invoke = ((orig) => (cmd, args) => (cmd === "screen_state" ? Promise.reject("no") : orig(cmd, args)))(f.bridge.invoke);
    await act(() => vi.advanceTimersByTime(3000));
    await flush();
    expect($("h1").textContent).toBe("A new Tolvey is ready");
  });

  it("keeps the spinner outside the program", async () => {
    await act(() => render(<App bridge={makeBridge({})} />, root));
    await flush();
    expect($("[role=progressbar]")).not.toBeNull();
    expect($$(".caption")).toHaveLength(0);
  });
});

describe("title bar", () => {
  it("shows the buttons once app_info answers, and sends the window's label", async () => {
    const f = await mount({}, { label: "main" });
    expect($(".bar").dataset.system).toBe("linux");
    expect($$(".caption").map((b) => b.getAttribute("aria-label"))).toEqual(["Minimize", "Maximize", "Close"]);
    expect($$(".caption").map((b) => b.type)).toEqual(["button", "button", "button"]);
    expect($$(".caption[data-close]").map((b) => b.getAttribute("aria-label"))).toEqual(["Close"]);
    for (const label of ["Minimize", "Maximize", "Close"]) await click(label);
    expect(f.calls.slice(-3)).toEqual([
      { cmd: "plugin:window|minimize", args: { label: "main" } },
      { cmd: "plugin:window|toggle_maximize", args: { label: "main" } },
      { cmd: "plugin:window|close", args: { label: "main" } },
    ]);
  });

  it("keeps its defaults when app_info fails", async () => {
    await mount({ app_info: () => Promise.reject("Command app_info not allowed by ACL") });
    expect($(".bar").dataset.system).toBe("macos");
    expect($$(".caption")).toHaveLength(0);
  });

  it("marks itself blurred while the window has no focus", async () => {
    const f = await mount({});
    expect($(".bar").hasAttribute("data-blurred")).toBe(false);
    await act(() => f.emit("tolvey:focus", false));
    expect($(".bar").hasAttribute("data-blurred")).toBe(true);
    await act(() => f.emit("tolvey:focus", true));
    expect($(".bar").hasAttribute("data-blurred")).toBe(false);
  });
});

const WHERE = { screen: "where", address: null, error: null, changing: false };

describe("where screen", () => {
  it("shows the record's error at once and keeps the typed text across equal records", async () => {
    const f = await mount({ screen_state: () => ({ ...WHERE, address: "a.example", error: "Nothing answered at http://a.example." }) });
    expect($("h1").textContent).toBe("Where is your Tolvey?");
    expect($("input").value).toBe("a.example");
    expect($("input").placeholder).toBe("https://");
    expect($("input").getAttribute("aria-label")).toBe("Address");
    expect($("small").textContent).toBe("The address you open Tolvey at in a browser. An invite link works too.");
    expect($("[role=alert]").textContent).toBe("Nothing answered at http://a.example.");
    expect(button("Cancel")).toBeUndefined();
    await type("b.example");
    await show(f, { ...WHERE, address: "a.example", error: "Nothing answered at http://a.example." });
    expect($("input").value).toBe("b.example");
    expect($("[role=alert]").textContent).toBe("Nothing answered at http://a.example.");
    await show(f, { ...WHERE, address: "c.example", error: null });
    expect($("input").value).toBe("c.example");
    expect($("[role=alert]")).toBeNull();
  });

  it("sends the text as typed on Enter, even empty, and shows the program's error", async () => {
    const f = await mount({ screen_state: () => WHERE, connect_server: () => Promise.reject("Type the address you open Tolvey at in a browser.") });
    await key({});
    expect(f.named("connect_server").map((c) => c.args)).toEqual([{ address: "" }]);
    expect($("[role=alert]").textContent).toBe("Type the address you open Tolvey at in a browser.");
    await type("  my.example ");
    await key({ isComposing: true });
    expect(f.named("connect_server")).toHaveLength(1);
    await key({});
    expect(f.named("connect_server").map((c) => c.args.address)).toEqual(["", "  my.example "]);
    expect($("input").value).toBe("  my.example ");
  });

  it("makes Continue busy until the reply, ignoring presses meanwhile; Enter still submits", async () => {
    const reply = later();
    const f = await mount({ screen_state: () => WHERE, connect_server: () => reply.promise });
    await type("x.example");
    await click("Continue");
    const busy = button("Continue");
    expect(busy.getAttribute("aria-busy")).toBe("true");
    await act(() => busy.click());
    expect(f.named("connect_server")).toHaveLength(1);
    await key({});
    expect(f.named("connect_server")).toHaveLength(2);
    await act(() => reply.reject("Nothing answered at http://x.example."));
    await flush();
    expect(button("Continue").hasAttribute("aria-busy")).toBe(false);
    expect($("[role=alert]").textContent).toBe("Nothing answered at http://x.example.");
  });

  it("offers Cancel while changing, which calls try_again and shows nothing", async () => {
    const f = await mount({ screen_state: () => ({ ...WHERE, address: "https://h", changing: true }), try_again: () => Promise.reject("ignored") });
    expect($$(".actions button").map((b) => b.textContent)).toEqual(["Cancel", "Continue"]);
    await click("Cancel");
    await flush();
    expect(f.named("try_again")).toHaveLength(1);
    expect($("[role=alert]")).toBeNull();
  });

  it("drops a late reply once the screen was made anew", async () => {
    const reply = later();
    const f = await mount({ screen_state: () => WHERE, connect_server: () => reply.promise });
    await click("Continue");
    await show(f, { ...WHERE, address: "new.example" });
    await act(() => reply.reject("Late failure."));
    await flush();
    expect($("[role=alert]")).toBeNull();
    expect($("input").value).toBe("new.example");
  });
});

const TAKEOVER = { screen: "takeover", kind: "terminal", system: "linux", error: null };
const FOLLOW = { app: "0.1.2", running: null, wouldRun: "Y", builtin: null, expected: "X", behind: true, getting: false, problem: "P.", note: null };

describe("takeover screen", () => {
  it("shows only the screen's line and both buttons with no follow state", async () => {
    await mount({ screen_state: () => TAKEOVER });
    expect($("h1").textContent).toBe("Tolvey is already running here");
    expect(texts("p")).toEqual(["Close the terminal window that runs tolvey, then press Try again."]);
    expect($$(".actions button").map((b) => b.textContent)).toEqual(["Keep as it is", "Try again"]);
  });

  it("blocks on a follow problem: the blocked line, the helper lines, only Keep as it is", async () => {
    await mount({ app_info: () => ({ ...LINUX, follow: FOLLOW }), screen_state: () => TAKEOVER });
    expect(texts("p")).toEqual([
      "A helper started from a terminal runs your agents on this PC, and keeps running them for now.",
      "The app would run helper Y. Your server runs helper X.",
      "The app's helper is older, and the app cannot get your server's. P. Nothing is taken over until it can.",
    ]);
    expect($$(".actions button").map((b) => b.textContent)).toEqual(["Keep as it is"]);
  });

  it("follows tolvey:follow without making the screen anew", async () => {
    const f = await mount({ app_info: () => ({ ...LINUX, follow: FOLLOW }), screen_state: () => ({ ...TAKEOVER, error: "Kept." }) });
    await act(() => f.emit("tolvey:follow", { ...FOLLOW, getting: true }));
    expect(texts("p")).toEqual([
      "Close the terminal window that runs tolvey, then press Try again.",
      "The app would run helper Y. Your server runs helper X.",
      "The app is getting your server's helper first, and takes over only with it.",
    ]);
    expect($$(".actions button").map((b) => b.textContent)).toEqual(["Keep as it is", "Try again"]);
    expect($("[role=alert]").textContent).toBe("Kept.");
  });

  it("shows the record's error until the next press, then the failure's text", async () => {
    const reply = later();
    const f = await mount({ screen_state: () => ({ ...TAKEOVER, error: "First." }), try_again: () => reply.promise });
    expect($("[role=alert]").textContent).toBe("First.");
    await show(f, { ...TAKEOVER, error: "First." });
    expect($("[role=alert]").textContent).toBe("First.");
    await click("Try again");
    expect($("[role=alert]")).toBeNull();
    await act(() => reply.reject("The helper did not answer in time."));
    await flush();
    expect($("[role=alert]").textContent).toBe("The helper did not answer in time.");
    await show(f, { ...TAKEOVER, error: "Second." });
    expect($("[role=alert]").textContent).toBe("Second.");
  });
});

describe("message screens", () => {
  it.each([
    [{ screen: "update", version: "2.0.0", current: "0.1.2", reason: "R.", failed: true }, "Try again", "update_retry", {}],
    [{ screen: "update", version: "2.0.0", current: "0.1.2", reason: "R.", failed: false }, "Restart now", "update_restart", {}],
    [{ screen: "update", version: "2.0.0", current: "0.1.2", reason: "R.", failed: false }, "Tonight", "update_later", {}],
    [{ screen: "update", version: "2.0.0", current: "0.1.2", reason: "R.", failed: true }, "Not now", "update_later", {}],
    [{ screen: "confirm", origin: "https://h", name: "Home", path: "/x" }, "Connect", "confirm_link", { yes: true }],
    [{ screen: "confirm", origin: "https://h", name: "Home", path: null }, "Not now", "confirm_link", { yes: false }],
    [{ screen: "unreachable", origin: "https://h", words: "W." }, "Change server…", "change_server", {}],
    [{ screen: "unreachable", origin: "https://h", words: "W." }, "Try again", "try_again", {}],
  ])("%o: %s calls %s", async (screen, label, command, args) => {
    const f = await mount({ screen_state: () => screen, [command]: () => Promise.reject(`${command} failed.`) });
    await click(label);
    await flush();
    expect(f.named(command).map((c) => c.args)).toEqual([args]);
    expect($("[role=alert]").textContent).toBe(`${command} failed.`);
  });

  it("puts the secondary button first, in the ghost style", async () => {
    await mount({ screen_state: () => ({ screen: "update", version: "2.0.0", current: "0.1.2", reason: "Because.", failed: true }) });
    expect($("h1").textContent).toBe("Tolvey 2.0.0 could not be installed");
    expect(texts("p")).toEqual(["Because."]);
    expect($$(".actions button").map((b) => [b.textContent, b.className])).toEqual([["Not now", "ghost"], ["Try again", "primary"]]);
  });

  it("renders outside texts as text, never as markup", async () => {
    const evil = '<img src=x onerror="window.__hit=1">';
    await mount({ screen_state: () => ({ screen: "confirm", origin: evil, name: evil, path: null }) });
    expect($("h1").textContent).toBe(`Connect to ${evil}?`);
    expect(texts("p")).toEqual([`At ${evil}. Only connect to a Tolvey you know.`]);
    expect($("img")).toBeNull();
  });

  it("shows the spinner for loading and server", async () => {
    const f = await mount({ screen_state: () => ({ screen: "unreachable", origin: "o", words: "w" }) });
    await show(f, { screen: "server" });
    expect($("[role=progressbar]").getAttribute("aria-label")).toBe("Opening Tolvey");
  });
});
