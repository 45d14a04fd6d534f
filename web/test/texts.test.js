import { describe, expect, it } from "vitest";
import { helperLines, messageScreen } from "../src/texts.js";

const follow = (f) => ({ running: null, wouldRun: null, expected: null, behind: false, getting: false, problem: null, ...f });

describe("helperLines", () => {
  it.each([
    ["no follow state", null, [], false],
    ["same build as the server", follow({ wouldRun: "Y", expected: "X" }),
      ["The app would run helper Y, the build your server runs."], false],
    ["running used when wouldRun is null", follow({ running: "R", expected: "X" }),
      ["The app would run helper R, the build your server runs."], false],
    ["server names none", follow({ wouldRun: "Y", expected: "" }),
      ["The app would run helper Y. Your server does not say which helper it runs."], false],
    ["nothing known at all", follow({}), [], false],
    ["behind and getting", follow({ wouldRun: "Y", expected: "X", behind: true, getting: true }),
      ["The app would run helper Y. Your server runs helper X.",
       "The app is getting your server's helper first, and takes over only with it."], false],
    ["behind with a problem", follow({ wouldRun: "Y", expected: "X", behind: true, problem: "P." }),
      ["The app would run helper Y. Your server runs helper X.",
       "The app's helper is older, and the app cannot get your server's. P. Nothing is taken over until it can."], true],
    ["behind, no problem", follow({ wouldRun: "Y", expected: "X", behind: true }),
      ["The app would run helper Y. Your server runs helper X.",
       "The app gets your server's helper first, and takes over only with it."], false],
    ["build not known", follow({ expected: "X" }),
      ["The app would run helper (not known). Your server runs helper X.",
       "The app gets your server's helper first, and takes over only with it."], false],
  ])("%s", (_, f, lines, blocked) => {
    expect(helperLines(f)).toEqual({ lines, blocked });
  });
});

describe("messageScreen", () => {
  it("names the commands of each screen", () => {
    const pick = (s) => {
      const v = messageScreen(s, null);
      return [v.title, v.primary?.command, v.primary?.args, v.secondary.command, v.secondary.args];
    };
    expect(pick({ screen: "confirm", name: "Home", origin: "https://h", path: null }))
      .toEqual(["Connect to Home?", "confirm_link", { yes: true }, "confirm_link", { yes: false }]);
    expect(pick({ screen: "unreachable", origin: "https://h", words: "W" }))
      .toEqual(["Can't reach your Tolvey", "try_again", {}, "change_server", {}]);
    expect(pick({ screen: "update", version: "1.2.3", current: "0.1.2", reason: "R", failed: true }))
      .toEqual(["Tolvey 1.2.3 could not be installed", "update_retry", {}, "update_later", {}]);
    expect(pick({ screen: "update", version: "1.2.3", current: "0.1.2", reason: "R", failed: false }))
      .toEqual(["A new Tolvey is ready", "update_restart", {}, "update_later", {}]);
    expect(pick({ screen: "takeover", kind: "terminal", system: "linux", error: null }))
      .toEqual(["Tolvey is already running here", "try_again", {}, "takeover_keep", {}]);
  });

  it("is null for the screens that are not messages", () => {
    for (const s of ["loading", "server", "where", "something-else"]) expect(messageScreen({ screen: s }, null)).toBeNull();
  });
});
