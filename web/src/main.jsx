import { render } from "preact";
import "./index.css";
import { App } from "./app.jsx";
import { makeBridge } from "./bridge.js";

render(<App bridge={makeBridge()} />, document.getElementById("root"));
