#!/usr/bin/env bash
# Starts the desktop program from the build folder $1 against the development
# server (tools/devserver) on 127.0.0.1:${TOLVEY_DEV_PORT:-8787}, with a
# helper home and a data folder of its own under the build folder, so a first
# run shows the whole program working without touching ~/.tolvey. Set
# TOLVEY_HOME or TOLVEY_APP_DATA to use other folders.
set -euo pipefail
build=$(realpath -m "${1:-build}")
cd "$(dirname "$0")/.."
if [[ ! -x "$build/tolvey_desktop" ]]; then
  echo "tolvey_desktop is not built yet." >&2
  exit 1
fi
port=${TOLVEY_DEV_PORT:-8787}
# Speech models: the development server serves a generated model (it hears
# any sound as one sentence) as base.en, and the program learns its address,
# size and digest from TOLVEY_VOICE_MODELS.
models=$build/dev/models
mkdir -p "$models"
if [[ ! -f "$models/ggml-base.en.bin" ]]; then
  "$build/tools/voice_model/make_fake_whisper_model" "$models/ggml-base.en.bin" " Hello from the development Tolvey."
fi
printf '{"models":[{"name":"base.en","address":"http://127.0.0.1:%s/models/ggml-base.en.bin","size":%s,"sha256":"%s"}]}\n' \
  "$port" "$(stat -c %s "$models/ggml-base.en.bin")" "$(sha256sum "$models/ggml-base.en.bin" | cut -d' ' -f1)" \
  >"$build/dev/voice-models.json"
export TOLVEY_VOICE_MODELS=${TOLVEY_VOICE_MODELS:-$build/dev/voice-models.json}

# The development server offers the fake helper as a signed archive at a
# newer build (change it while it runs: /dev/helper-build?build=LABEL), signed
# with the build folder's development key (build/dev-keys, made once by the
# build; it also signs app_package); this build folder's program is then built
# to trust that key, and no other.
cmake --build "$build" --target dev_key >/dev/null
keys="$build/dev-keys"
key_text=$("$build/tools/signing/tolvey_sign" key-text "$keys/tolvey-dev.pub")
if ! grep -qx "TOLVEY_UPDATE_KEY:STRING=$key_text" "$build/CMakeCache.txt"; then
  cmake -S . -B "$build" -DTOLVEY_UPDATE_KEY="$key_text" >/dev/null
  cmake --build "$build" -j "${JOBS:-4}" --target tolvey_desktop
fi
helper_build=${TOLVEY_DEV_HELPER_BUILD:-0.1.3 (2030-01-01, d0e1f2a)}
"$build/tolvey_devserver" --port "$port" --helper-build "$helper_build" --helper-key "$keys/tolvey-dev.key" \
  --models "$models" &
devserver=$!
trap 'kill "$devserver" 2>/dev/null || true' EXIT

export TOLVEY_HOME=${TOLVEY_HOME:-$build/dev/home}
export TOLVEY_APP_DATA=${TOLVEY_APP_DATA:-$build/dev/data}
mkdir -p "$TOLVEY_HOME" "$TOLVEY_APP_DATA"
# A first start puts the program into the desktop's log-in list; a
# development run leaves the person's list alone (the tray's "Start at
# log-in" still switches it).
if [[ ! -f "$TOLVEY_APP_DATA/prefs.json" ]]; then
  printf '{"autostartSet":true}\n' >"$TOLVEY_APP_DATA/prefs.json"
fi
# The helper's config.json names the server while prefs.json names none.
if [[ ! -f "$TOLVEY_HOME/config.json" ]]; then
  printf '{"webUrl":"http://127.0.0.1:%s"}\n' "$port" >"$TOLVEY_HOME/config.json"
fi
"$build/tolvey_desktop"
