#!/bin/bash
# Builds the fuzz preset and runs each fuzzer for a bounded time: fuzz_v1 on
# softdist, fuzz_v2 on every version 2 deliverable that was built. The corpus
# of each run is kept under build/fuzz-corpus/<module>, crash inputs under
# build/fuzz-crashes/<module>. Exits non-zero when a run found a crash, and
# prints how to reproduce it.
#
#   ZQ_FUZZ_SECONDS   time per fuzzer run (default 60)
#   ZQ_FUZZ_BUILD     build directory (default build/fuzz, the preset's)
#   ZQ_FUZZ_ARGS      extra libFuzzer options
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

seconds="${ZQ_FUZZ_SECONDS:-60}"
build="${ZQ_FUZZ_BUILD:-build/fuzz}"
extra_args="${ZQ_FUZZ_ARGS:-}"
# Undefined behaviour aborts (the build sets that too) and shows its stack.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

if [ -z "${ZQ_FUZZ_BUILD:-}" ]; then
  cmake --preset fuzz >/dev/null || exit 2
fi
cmake --build "$build" --target fuzz_v1 fuzz_v2 -j "$(nproc)" || exit 2

status=0
found=()

# run_fuzzer <fuzzer> <module file>
run_fuzzer() {
  local fuzzer="$1" module="$2"
  local name
  name="$(basename "$module")"
  name="${name%%.*}"
  local corpus="build/fuzz-corpus/$name" crashes="build/fuzz-crashes/$name"
  mkdir -p "$corpus" "$crashes"
  local marker="$crashes/.started"
  touch "$marker"
  echo "== $name: $(basename "$fuzzer") for ${seconds}s"
  # The version 1 framework reports the blocks of no samples the fuzzer
  # sends; those lines are dropped, everything else is shown.
  # An input that runs for 10 s counts as a hang (a found timeout-* input).
  # shellcheck disable=SC2086
  ZQ_FUZZ_MODULE="$module" "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$crashes/" $extra_args "$corpus" 2>&1 |
    grep --line-buffered -v '^Check failed: '
  local rc=${PIPESTATUS[0]}
  if [ "$rc" -ne 0 ]; then
    status=1
    local file inputs=0
    # Only what this run wrote (crash-, leak-, timeout-, oom- files).
    while IFS= read -r file; do
      found+=("ZQ_FUZZ_MODULE=$module $fuzzer $file")
      inputs=$((inputs + 1))
    done < <(find "$crashes" -maxdepth 1 -type f -newer "$marker" ! -name '.*' | sort)
    if [ $inputs -eq 0 ]; then
      found+=("($name: $(basename "$fuzzer") exited with $rc and wrote no input)")
    fi
  fi
}

v1="$build/tests/fuzz/fuzz_v1"
v2="$build/tests/fuzz/fuzz_v2"
run_fuzzer "$v1" "$build/modules/softdist/softdist.so"
for name in lfo pitchshifter reverb; do
  module="$build/modules/$name/$name.zqm"
  if [ -e "$module" ]; then
    run_fuzzer "$v2" "$module"
  else
    echo "== $name: not built, skipped"
  fi
done

if [ $status -ne 0 ]; then
  echo
  echo "fuzz: crashes found. Reproduce each from $(pwd) with"
  echo "(UBSAN_OPTIONS=print_stacktrace=1 shows the stack of undefined behaviour):"
  for line in "${found[@]}"; do
    echo "  $line"
  done
fi
exit $status
