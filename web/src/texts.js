// What each screen says and which commands its buttons call.

// The takeover screen's helper lines from the follow state.
export function helperLines(follow) {
  if (!follow) return { lines: [], blocked: false };
  const build = follow.wouldRun ?? follow.running;
  const expected = follow.expected;
  if (expected && build && !follow.behind) {
    return { lines: [`The app would run helper ${build}, the build your server runs.`], blocked: false };
  }
  if (!expected) {
    const lines = build
      ? [`The app would run helper ${build}. Your server does not say which helper it runs.`]
      : [];
    return { lines, blocked: false };
  }
  const first = `The app would run helper ${build ?? "(not known)"}. Your server runs helper ${expected}.`;
  if (follow.getting) {
    return {
      lines: [first, "The app is getting your server's helper first, and takes over only with it."],
      blocked: false,
    };
  }
  if (follow.problem) {
    return {
      lines: [
        first,
        `The app's helper is older, and the app cannot get your server's. ${follow.problem} Nothing is taken over until it can.`,
      ],
      blocked: true,
    };
  }
  return { lines: [first, "The app gets your server's helper first, and takes over only with it."], blocked: false };
}

const cmd = (label, command, args = {}) => ({ label, command, args });

// The message screens: title, lines, helper lines, buttons. Null for a
// record that is not one of them.
export function messageScreen(screen, follow) {
  switch (screen.screen) {
    case "confirm":
      return {
        title: `Connect to ${screen.name}?`,
        lines: [`At ${screen.origin}. Only connect to a Tolvey you know.`],
        helper: [],
        primary: cmd("Connect", "confirm_link", { yes: true }),
        secondary: cmd("Not now", "confirm_link", { yes: false }),
      };
    case "takeover": {
      const { lines, blocked } = helperLines(follow);
      return {
        title: "Tolvey is already running here",
        // Where the other helper runs on this system: a terminal window.
        lines: blocked
          ? ["A helper started from a terminal runs your agents on this PC, and keeps running them for now."]
          : ["Close the terminal window that runs tolvey, then press Try again."],
        helper: lines,
        primary: blocked ? null : cmd("Try again", "try_again"),
        secondary: cmd("Keep as it is", "takeover_keep"),
      };
    }
    case "unreachable":
      return {
        title: "Can't reach your Tolvey",
        lines: [screen.words],
        helper: [],
        primary: cmd("Try again", "try_again"),
        secondary: cmd("Change server…", "change_server"),
      };
    case "update":
      return screen.failed
        ? {
            title: `Tolvey ${screen.version} could not be installed`,
            lines: [screen.reason],
            helper: [],
            primary: cmd("Try again", "update_retry"),
            secondary: cmd("Not now", "update_later"),
          }
        : {
            title: "A new Tolvey is ready",
            lines: [screen.reason],
            helper: [],
            primary: cmd("Restart now", "update_restart"),
            secondary: cmd("Tonight", "update_later"),
          };
    default:
      return null;
  }
}
