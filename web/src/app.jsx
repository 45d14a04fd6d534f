// The local screens: a title bar and one screen at a time, showing the Screen
// record the program publishes. The page never navigates by itself.
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "./bridge.js";
import { messageScreen } from "./texts.js";

const POLL_MS = 3000;

// False once the component is gone, so late replies change nothing.
function useAlive() {
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  return alive;
}

function Spinner({ label, size }) {
  return <span class={`spinner ${size}`} role="progressbar" aria-busy="true" aria-label={label} />;
}

// A button whose command is in flight shows a spinner in place of its label
// (kept hidden so the button keeps its width) and ignores presses.
function ActionButton({ label, ghost, onAct }) {
  const [busy, setBusy] = useState(false);
  const alive = useAlive();
  const press = () => {
    if (busy) return;
    setBusy(true);
    Promise.resolve(onAct()).finally(() => alive.current && setBusy(false));
  };
  return (
    <button
      type="button"
      class={ghost ? "ghost" : "primary"}
      aria-busy={busy ? "true" : undefined}
      aria-label={busy ? label : undefined}
      onClick={press}
    >
      {busy ? <span class="busy-label">{label}</span> : label}
    </button>
  );
}

function Banner({ text }) {
  return text ? <div class="banner" role="alert">{text}</div> : null;
}

// Drawn glyphs: the system has no icon font for the caption buttons.
const GLYPHS = {
  minimize: <path d="M0.5 5.5h9" />,
  maximize: <rect x="0.5" y="0.5" width="9" height="9" />,
  close: <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" />,
};

function Caption({ name, label, command, bridge, close }) {
  const click = () => bridge.invoke(command, { label: bridge.label() }).catch(() => {});
  return (
    <button type="button" class="caption" aria-label={label} data-close={close ? "" : undefined} onClick={click}>
      <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true" fill="none" stroke="currentColor">
        {GLYPHS[name]}
      </svg>
    </button>
  );
}

function TitleBar({ bridge, info }) {
  const [blurred, setBlurred] = useState(false);
  useEffect(() => bridge.listen("tolvey:focus", (focused) => setBlurred(!focused)), []);
  const system = info?.system ?? "macos";
  return (
    <div class="bar" data-system={system} data-blurred={blurred ? "" : undefined} data-tolvey-drag-region="">
      <span class="bar-name" data-tolvey-drag-region="">{info?.app ?? "Tolvey"}</span>
      <span class="bar-space" data-tolvey-drag-region="" />
      {system !== "macos" && [
        <Caption key="min" name="minimize" label="Minimize" command="plugin:window|minimize" bridge={bridge} />,
        <Caption key="max" name="maximize" label="Maximize" command="plugin:window|toggle_maximize" bridge={bridge} />,
        <Caption key="close" name="close" label="Close" command="plugin:window|close" bridge={bridge} close />,
      ]}
    </div>
  );
}

const DESCRIPTION = "The address you open Tolvey at in a browser. An invite link works too.";

function WhereForm({ screen, bridge }) {
  const [text, setText] = useState(screen.address ?? "");
  const [error, setError] = useState(screen.error ?? null);
  const alive = useAlive();
  const submit = () => {
    setError(null);
    return bridge
      .invoke("connect_server", { address: text })
      .catch((e) => alive.current && setError(errorText(e)));
  };
  const onKeyDown = (e) => {
    if (e.key !== "Enter" || e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    submit();
  };
  return (
    <form class="stack" onSubmit={(e) => e.preventDefault()} noValidate>
      <h1>Where is your Tolvey?</h1>
      <div class="field">
        <input
          type="text"
          name="address"
          aria-label="Address"
          placeholder="https://"
          aria-describedby="address-description"
          autocomplete="off"
          spellcheck={false}
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={onKeyDown}
        />
        <small id="address-description">{DESCRIPTION}</small>
      </div>
      <Banner text={error} />
      <div class="actions">
        {screen.changing === true && (
          <ActionButton label="Cancel" ghost onAct={() => bridge.invoke("try_again").catch(() => {})} />
        )}
        <ActionButton label="Continue" onAct={submit} />
      </div>
    </form>
  );
}

function MessageScreen({ screen, follow, bridge }) {
  const [error, setError] = useState(screen.screen === "takeover" ? screen.error ?? null : null);
  const alive = useAlive();
  const view = messageScreen(screen, follow);
  const act = (b) => () => {
    setError(null);
    return bridge.invoke(b.command, b.args).catch((e) => alive.current && setError(errorText(e)));
  };
  return (
    <section class="stack">
      <h1>{view.title}</h1>
      {view.lines.map((l, i) => <p key={`l${i}`} class="secondary">{l}</p>)}
      {view.helper.map((l, i) => <p key={`h${i}`} class="secondary">{l}</p>)}
      <Banner text={error} />
      <div class="actions">
        {view.secondary && <ActionButton label={view.secondary.label} ghost onAct={act(view.secondary)} />}
        {view.primary && <ActionButton label={view.primary.label} onAct={act(view.primary)} />}
      </div>
    </section>
  );
}

function Body({ screen, follow, bridge }) {
  if (screen.screen === "where") {
    const key = JSON.stringify(["where", screen.address ?? null, screen.error ?? null]);
    return <WhereForm key={key} screen={screen} bridge={bridge} />;
  }
  if (messageScreen(screen, follow)) {
    return <MessageScreen key={JSON.stringify(screen)} screen={screen} follow={follow} bridge={bridge} />;
  }
  return (
    <div class="spinner-row">
      <Spinner label="Opening Tolvey" size="medium" />
    </div>
  );
}

const isScreen = (r) => r && typeof r === "object" && typeof r.screen === "string";

export function App({ bridge }) {
  const [screen, setScreen] = useState({ screen: "loading" });
  const [info, setInfo] = useState(null);
  const [follow, setFollow] = useState(null);

  useEffect(() => {
    const take = (r) => isScreen(r) && setScreen(r);
    bridge.invoke("app_info").then(
      (r) => {
        if (!r || typeof r !== "object") return;
        setInfo(r);
        setFollow(r.follow ?? null);
      },
      () => {},
    );
    const offFollow = bridge.listen("tolvey:follow", (f) => setFollow(f ?? null));
    const poll = () => bridge.invoke("screen_state").then(take, () => {});
    poll();
    const offScreen = bridge.listen("tolvey:screen", take);
    const timer = setInterval(poll, POLL_MS);
    return () => {
      clearInterval(timer);
      offFollow();
      offScreen();
    };
  }, []);

  return (
    <>
      <TitleBar bridge={bridge} info={info} />
      <main class="page">
        <div class="column">
          <Body screen={screen} follow={follow} bridge={bridge} />
        </div>
      </main>
    </>
  );
}
