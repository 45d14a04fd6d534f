#!/usr/bin/env bash
# Fuzzes every reader of outside input with libFuzzer, each for a given time.
#   tools/fuzz.sh [minutes] [target...]   (default 1 minute, every target)
# Builds in build-fuzz/ with clang, AddressSanitizer and UBSan. The targets
# are the tolvey_fuzz(...) lines of the CMake files, as the build lists them
# in build-fuzz/fuzz-targets.txt. Each starts from its kept inputs
# (tests/fuzz/NAME/) and, when present, the public JSON test suite beside the
# project; its corpus grows in build-fuzz/fuzz-corpus/NAME/ and what makes it
# fail lands in build-fuzz/fuzz-crashes/NAME/ (copy such an input into
# tests/fuzz/NAME/ once it is mended, so every build replays it).
# Targets run one after the other; FUZZ_JOBS=N runs N at once. Not in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-1}
shift || true
build=build-fuzz
cc=${CC:-clang-14}
cxx=${CXX:-clang++-14}
jobs=${FUZZ_JOBS:-1}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DTOLVEY_FUZZ=ON -DTOLVEY_SANITIZE=address >/dev/null

declare -A binary cases
names=()
while read -r name bin kept; do
  [[ -n $name ]] || continue
  binary[$name]=$bin
  cases[$name]=$kept
  names+=("$name")
done < "$build/fuzz-targets.txt"
if (($# > 0)); then
  for name in "$@"; do
    [[ -n ${binary[$name]:-} ]] || { echo "no fuzz target $name (known: ${names[*]})" >&2; exit 2; }
  done
  names=("$@")
fi
cmake --build "$build" -j 4 --target "${names[@]}"

suite=../shared/testdata/json-test-suite/test_parsing
run() {
  local name=$1
  local corpus="$build/fuzz-corpus/$name" crashes="$build/fuzz-crashes/$name"
  mkdir -p "$corpus" "$crashes"
  if [[ -d ${cases[$name]} ]]; then cp -r "${cases[$name]}"/. "$corpus"/; fi
  if [[ -d $suite ]]; then cp "$suite"/*.json "$corpus"/ 2>/dev/null || true; fi
  local status=0
  # A generous limit per input: on a loaded machine a stalled run is no hang.
  "${binary[$name]}" "$corpus" -max_total_time=$((minutes * 60)) -max_len=65536 \
    -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$crashes/" \
    > "$build/fuzz-$name.log" 2>&1 || status=$?
  echo "$status" > "$build/fuzz-$name.status"
}

for name in "${names[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  echo "fuzzing $name for $minutes minute(s) (log: $build/fuzz-$name.log)"
  rm -f "$build/fuzz-$name.status"
  run "$name" &
done
wait
failed=()
for name in "${names[@]}"; do
  runs=$(grep -h -E '^stat::number_of_executed_units' "$build/fuzz-$name.log" | tail -1 | awk '{print $2}')
  echo "$name: ${runs:-no} runs, exit $(cat "$build/fuzz-$name.status" 2>/dev/null || echo '?')"
  [[ $(cat "$build/fuzz-$name.status" 2>/dev/null) == 0 ]] || failed+=("$name")
done
if ((${#failed[@]} > 0)); then
  echo "failed: ${failed[*]} (inputs in $build/fuzz-crashes/)" >&2
  exit 1
fi
echo "every target ran clean"
