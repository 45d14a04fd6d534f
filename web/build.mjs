// Builds the local screens into a folder: the document, the style sheet and
// the script module (names carrying a content hash), and the font files.
//   node build.mjs OUT_DIR
import * as esbuild from "esbuild";
import { rmSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";

const out = process.argv[2] ?? "dist";
rmSync(out, { recursive: true, force: true });

const result = await esbuild.build({
  entryPoints: { index: "src/main.jsx" },
  bundle: true,
  format: "esm",
  minify: true,
  target: ["safari15"],
  jsx: "automatic",
  jsxImportSource: "preact",
  loader: { ".woff2": "file", ".woff": "file" },
  entryNames: "[name]-[hash]",
  assetNames: "[name]-[hash]",
  legalComments: "none",
  metafile: true,
  outdir: out,
  logLevel: "warning",
});

const outputs = Object.keys(result.metafile.outputs).map((p) => basename(p));
const one = (ext) => {
  const found = outputs.filter((n) => n.startsWith("index-") && n.endsWith(ext));
  if (found.length !== 1) throw new Error(`expected one index-*${ext}, got ${found}`);
  return found[0];
};

// No inline script or style: the page's policy allows neither.
const html = `<!doctype html>
<html lang="en" data-app-bar="ready">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tolvey</title>
<link rel="stylesheet" crossorigin href="./${one(".css")}">
<script type="module" crossorigin src="./${one(".js")}"></script>
</head>
<body>
<div id="root"></div>
</body>
</html>
`;
writeFileSync(join(out, "index.html"), html);
