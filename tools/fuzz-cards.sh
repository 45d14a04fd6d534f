#!/usr/bin/env bash
# Fuzzes the card program's command reader with libFuzzer for a bounded time.
#   tools/fuzz-cards.sh [seconds]   (default 60)
# Builds in build-fuzz/ with clang, AddressSanitizer and UBSan; seeds the
# corpus with sample commands and, when present, the public JSON test suite
# beside the project. Not part of `make test`.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
cc=${CC:-clang-14}
cxx=${CXX:-clang++-14}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DTOLVEY_FUZZ=ON -DTOLVEY_SANITIZE=address >/dev/null
cmake --build "$build" -j 4 --target cardwick_command_fuzz

corpus="$build/fuzz-corpus/command"
mkdir -p "$corpus"
seed() { printf '%s' "$2" > "$corpus/seed-$1"; }
seed post '{"cmd":"post","id":"a","title":"T","body":"B","kind":{"warn":null},"sticky":false,"timeout_ms":1500,"actions":[{"id":"ok","label":"OK"},["no"]]}'
seed configure '{"cmd":"configure","app_name":"Mail","scheme":"system","shown":3,"light":{"background":"#ffffff","accent":{"info":"#2563eb"}},"dark":null}'
seed options '["set_options",true,"top-left",false,0.5,true]'
seed close '["close","a"]'
seed list '{"cmd":"list","id":3}'
seed quit ' ["quit"] '
suite=../shared/testdata/json-test-suite/test_parsing
if [[ -d "$suite" ]]; then cp "$suite"/*.json "$corpus"/ 2>/dev/null || true; fi

exec "$build/cards/cardwick_command_fuzz" "$corpus" -max_total_time="$seconds" -max_len=4096 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
