import { describe, expect, it } from "vitest";
import { makeBridge, OUTSIDE } from "../src/bridge.js";
import { fakeBridge } from "./fake_bridge.js";

describe("makeBridge", () => {
  it("fails every command and ignores subscriptions outside the program", async () => {
    const b = makeBridge({});
    await expect(b.invoke("app_info")).rejects.toBe(OUTSIDE);
    expect(b.label()).toBe("main");
    const off = b.listen("tolvey:screen", () => {});
    expect(() => off()).not.toThrow();
  });

  it("passes the bridge's error text on, and turns thrown errors into text", async () => {
    const f = fakeBridge({ handlers: { a: () => Promise.reject("Command a not allowed by ACL"), b: () => { throw new Error("boom"); } } });
    const b = makeBridge({ __TOLVEY_BRIDGE__: f.bridge });
    await expect(b.invoke("a")).rejects.toBe("Command a not allowed by ACL");
    await expect(b.invoke("b")).rejects.toBe("boom");
  });

  it("reads the window label from the metadata", () => {
    expect(makeBridge({ __TOLVEY_BRIDGE__: fakeBridge({ label: "meters" }).bridge }).label()).toBe("meters");
    expect(makeBridge({ __TOLVEY_BRIDGE__: { invoke() {} } }).label()).toBe("main");
  });

  it("listens with a callback number and unlistens by the reply's id", async () => {
    const f = fakeBridge();
    const b = makeBridge({ __TOLVEY_BRIDGE__: f.bridge });
    const seen = [];
    const off = b.listen("tolvey:focus", (p) => seen.push(p));
    const listen = f.named("plugin:event|listen")[0];
    expect(listen.args).toEqual({ event: "tolvey:focus", target: { kind: "Any" }, handler: expect.any(Number) });
    await Promise.resolve();
    f.emit("tolvey:focus", false);
    expect(seen).toEqual([false]);
    off();
    await new Promise((r) => setTimeout(r, 0));
    const unlisten = f.named("plugin:event|unlisten")[0];
    expect(unlisten.args).toEqual({ event: "tolvey:focus", eventId: f.calls.length && expect.any(Number) });
    expect(f.listeners).toEqual([]);
  });
});
