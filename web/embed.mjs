// Turns the built screens folder into a C++ source: each file as one bare
// Brotli stream, keyed by its path on the local origin, and the hash source
// of the script module for the page's policy.
//   node embed.mjs SCREENS_DIR OUT.cc
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const [dir, out] = process.argv.slice(2);
if (!dir || !out) throw new Error("usage: node embed.mjs SCREENS_DIR OUT.cc");

const names = readdirSync(dir).sort();
const scripts = names.filter((n) => /^index-.*\.js$/.test(n));
if (scripts.length !== 1 || !names.includes("index.html")) throw new Error(`unexpected screens folder: ${names}`);

const hash = createHash("sha256").update(readFileSync(join(dir, scripts[0]))).digest("base64");

const arrays = [];
const rows = [];
names.forEach((name, i) => {
  const raw = readFileSync(join(dir, name));
  const packed = brotliCompressSync(raw, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length },
  });
  const bytes = [];
  for (let j = 0; j < packed.length; j += 24) bytes.push("  " + [...packed.subarray(j, j + 24)].join(",") + ",");
  arrays.push(`const unsigned char k${i}[] = {\n${bytes.join("\n")}\n};`);
  rows.push(`    {"/${name}", {k${i}, sizeof k${i}}},`);
});

writeFileSync(out, `// Made by web/embed.mjs from the built screens. Do not edit.
#include "config/screen_assets.h"

namespace tolvey {
namespace {

${arrays.join("\n\n")}

const ScreenAsset kAssets[] = {
${rows.join("\n")}
};

}  // namespace

std::span<const ScreenAsset> screen_assets() { return kAssets; }

std::string_view screens_script_hash() { return "'sha256-${hash}'"; }

}  // namespace tolvey
`);
