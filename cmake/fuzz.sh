#!/bin/bash
# The fuzz targets (tests/fuzz): the deliverables and the framework's probe
# module, each driven through fuzzed host sessions by the libFuzzer target of
# its interface version, built in the fuzz preset (clang, ASan, UBSan).
#
#   bash cmake/fuzz.sh [TARGET...]   fuzz each target (all by default) for
#                                    ZQ_FUZZ_SECONDS; fails on any finding
#   bash cmake/fuzz.sh --fixtures    each fixture broken on purpose must be
#                                    found within ZQ_FUZZ_FIXTURE_SECONDS
#   bash cmake/fuzz.sh --merge [TARGET...]
#                                    minimises the committed corpus together
#                                    with what the runs found into
#                                    tests/fuzz/corpus/<target>
#   bash cmake/fuzz.sh --coverage    replays the committed corpora in the
#                                    fuzz-coverage preset and reports the
#                                    framework's line coverage
#
# Each run starts from the committed corpus (tests/fuzz/corpus/<target>; none
# yet for a new module) and
# keeps what it finds in build/fuzz-corpus/<target>; a finding goes to
# build/fuzz-crashes/<target>, and the script prints the command that
# replays it. The full output of each run is in build/fuzz-logs/<target>.log.
#
#   ZQ_FUZZ_SECONDS           time per target (default 60)
#   ZQ_FUZZ_FIXTURE_SECONDS   longest time per fixture (default 60)
#   ZQ_FUZZ_FORK              worker processes per run (default 1: one process)
#   ZQ_FUZZ_BUILD             fuzz build directory (default build/fuzz, the preset's)
#   ZQ_FUZZ_JOBS              parallel jobs of its build (default: every core)
#   ZQ_FUZZ_ARGS              extra libFuzzer options
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

# The fuzz targets, as the build lists them (tests/fuzz/fuzz_targets.cmake):
# every deliverable with the fuzzer of its interface version, and the
# framework tests' probe module once per interface variant. load_targets
# <build> fills `targets` with lines "name fuzzer module dictionary": the
# module's path, and the target's own dictionary (tests/fuzz/dict/<it>.dict,
# besides common.dict; - for none).
targets=()
load_targets() {
  local list="$1/fuzz_targets.tsv" name fuzzer path dict
  targets=()
  if [ ! -f "$list" ]; then
    echo "fuzz.sh: $list is missing (configure the build first)" >&2
    exit 2
  fi
  while IFS=$'\t' read -r name fuzzer path dict; do
    [ -n "$name" ] || continue
    targets+=("$name $fuzzer $path $dict")
  done < "$list"
}
# The fixtures: name, fuzzer, module, what the finding must say (a grep -E
# pattern), one per check of the session.
fixtures=(
  "broken_sign       fuzz_v2 tests/fuzz/fuzz_broken_sign.zqm       while every input is finite and within"
  "broken_history    fuzz_v2 tests/fuzz/fuzz_broken_history.zqm    holds memory the module never wrote"
  "broken_meter      fuzz_v2 tests/fuzz/fuzz_broken_meter.zqm      use-after-poison|which the module has no pin on"
  "broken_late_event fuzz_v1 tests/fuzz/fuzz_broken_late_event.so  did not provoke: .p_event->time_stamp >= SampleClock"
)

seconds="${ZQ_FUZZ_SECONDS:-60}"
fixture_seconds="${ZQ_FUZZ_FIXTURE_SECONDS:-60}"
fork="${ZQ_FUZZ_FORK:-1}"
build="${ZQ_FUZZ_BUILD:-build/fuzz}"
build_jobs="${ZQ_FUZZ_JOBS:-$(nproc)}"
extra_args="${ZQ_FUZZ_ARGS:-}"
# Undefined behaviour aborts (the build sets that too) and shows its stack.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

mode=fuzz
case "${1:-}" in
  --fixtures) mode=fixtures; shift ;;
  --merge) mode=merge; shift ;;
  --coverage) mode=coverage; shift ;;
  -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
esac
wanted=("$@")

# select_targets: fills `chosen` with the named targets (all without
# names); exits on an unknown name.
chosen=()
select_targets() {
  local entry name found
  chosen=()
  if [ ${#wanted[@]} -eq 0 ]; then
    chosen=("${targets[@]}")
    return
  fi
  for name in "${wanted[@]}"; do
    found=no
    for entry in "${targets[@]}"; do
      if [ "${entry%% *}" = "$name" ]; then
        chosen+=("$entry")
        found=yes
      fi
    done
    if [ $found = no ]; then
      echo "fuzz.sh: no fuzz target $name" >&2
      exit 2
    fi
  done
}

build_fuzz() {
  if [ -z "${ZQ_FUZZ_BUILD:-}" ]; then
    cmake --preset fuzz >/dev/null || exit 2
  fi
  cmake --build "$build" --target fuzz_all -j "$build_jobs" >/dev/null || exit 2
}

# dictionary <name>: the target's dictionary, made of common.dict and its own.
dictionary() {
  local name="$1" out="build/fuzz-dict/$1.dict"
  mkdir -p build/fuzz-dict
  cat tests/fuzz/dict/common.dict > "$out"
  if [ "$name" != - ]; then
    cat "tests/fuzz/dict/$name.dict" >> "$out"
  fi
  echo "$out"
}

# run <log> <module> <fuzzer> <libFuzzer options...>: runs a fuzzer with the
# module, its output in the log. The ASan line of each refused pin array
# (the session answers QueryPinCount with more pins than an array holds, on
# purpose) is left out.
run() {
  local log="$1" module="$2" fuzzer="$3"
  shift 3
  # shellcheck disable=SC2086
  ZQ_FUZZ_MODULE="$module" "$fuzzer" -timeout=10 -print_final_stats=1 "$@" $extra_args 2>&1 |
    grep --line-buffered -v '^WARNING: AddressSanitizer failed to allocate 0x' > "$log"
  return "${PIPESTATUS[0]}"
}

status=0
found=()

fuzz_targets() {
  local entry name fuzzer module dict
  mkdir -p build/fuzz-logs
  for entry in "${chosen[@]}"; do
    read -r name fuzzer module dict <<< "$entry"
    local corpus="build/fuzz-corpus/$name" crashes="build/fuzz-crashes/$name" seeds="tests/fuzz/corpus/$name"
    local log="build/fuzz-logs/$name.log" marker
    mkdir -p "$corpus" "$crashes"
    # A module without a committed corpus yet starts from nothing; the
    # corpus folder in the tree is made by --merge alone.
    local committed=()
    [ -d "$seeds" ] && committed=("$seeds")
    marker="$crashes/.started"
    touch "$marker"
    local parallel=()
    if [ "$fork" -gt 1 ]; then
      parallel=(-fork="$fork" -ignore_crashes=1)
    fi
    echo "== $name: $fuzzer for ${seconds}s"
    run "$log" "$module" "$build/tests/fuzz/$fuzzer" -max_total_time="$seconds" \
      -dict="$(dictionary "$dict")" -artifact_prefix="$crashes/" "${parallel[@]}" "$corpus" "${committed[@]}"
    local rc=$?
    grep -E '^Done |^stat::average_exec_per_sec|^#[0-9]+: cov: .* exec/s' "$log" | tail -n 2
    # The session judges every failed check; one that reaches the log was
    # not judged (outside a session, or the stream was not in place).
    if grep -q '^Check failed: ' "$log"; then
      echo "$name: the framework reported failed checks outside the session's judgement:"
      grep '^Check failed: ' "$log" | sort | uniq -c | head -n 5
      rc=1
    fi
    # Only what this run wrote (crash-, leak-, timeout-, oom- files); with
    # several workers the run goes on after a finding and exits 0.
    local file inputs=0
    while IFS= read -r file; do
      found+=("ZQ_FUZZ_MODULE=$module $build/tests/fuzz/$fuzzer $file")
      inputs=$((inputs + 1))
    done < <(find "$crashes" -maxdepth 1 -type f -newer "$marker" ! -name '.*' | sort)
    if [ "$rc" -ne 0 ] || [ $inputs -gt 0 ]; then
      status=1
      echo "$name: $inputs finding(s):"
      grep -E '^fuzz: |^SUMMARY: ' "$log" | grep -v '^fuzz: driving ' | sort | uniq -c | head -n 5
      if [ $inputs -eq 0 ]; then
        found+=("($name: $fuzzer exited with $rc and wrote no input; see $log)")
      fi
    fi
  done
}

fuzz_fixtures() {
  local name fuzzer module expected
  mkdir -p build/fuzz-logs
  for entry in "${fixtures[@]}"; do
    read -r name fuzzer module expected <<< "$entry"
    local work="build/fuzz-fixtures/$name" log="build/fuzz-logs/$name.log"
    rm -rf "$work"
    mkdir -p "$work/corpus"
    echo "== $name: $fuzzer, at most ${fixture_seconds}s"
    local start=$SECONDS
    run "$log" "$build/$module" "$build/tests/fuzz/$fuzzer" -max_total_time="$fixture_seconds" -seed=1 \
      -artifact_prefix="$work/" "$work/corpus"
    local rc=$? took=$((SECONDS - start))
    if [ $rc -ne 0 ] && grep -qE "$expected" "$log"; then
      echo "found after ${took}s: $(grep -E "$expected" "$log" | head -n 1)"
    else
      status=1
      echo "$name: not found as expected (exit $rc after ${took}s, wanted /$expected/); see $log"
    fi
  done
}

merge_corpora() {
  local entry name fuzzer module dict
  for entry in "${chosen[@]}"; do
    read -r name fuzzer module dict <<< "$entry"
    local seeds="tests/fuzz/corpus/$name" merged="build/fuzz-merge/$name"
    rm -rf "$merged"
    mkdir -p "$merged" "$seeds" "build/fuzz-corpus/$name"
    echo "== $name: merging into $seeds"
    if ! run "build/fuzz-logs/$name-merge.log" "$module" "$build/tests/fuzz/$fuzzer" -merge=1 \
      "$merged" "$seeds" "build/fuzz-corpus/$name"; then
      echo "$name: the merge failed; see build/fuzz-logs/$name-merge.log"
      status=1
      continue
    fi
    rm -rf "$seeds"
    mv "$merged" "$seeds"
    echo "$(find "$seeds" -type f | wc -l) inputs, $(( $(du -sb --apparent-size "$seeds" | cut -f1) / 1024 )) KB"
  done
}

coverage() {
  local cov=build/fuzz-coverage profiles=build/fuzz-coverage/profiles
  cmake --preset fuzz-coverage >/dev/null || exit 2
  cmake --build --preset fuzz-coverage -j "$build_jobs" >/dev/null || exit 2
  load_targets "$cov"
  select_targets
  rm -rf "$profiles"
  mkdir -p "$profiles"
  local files=("$PWD/framework/zq_module_base_v1.cpp" "$PWD/framework/zq_module_base_v2.cpp")
  local entry name fuzzer module dict
  for entry in "${chosen[@]}"; do
    read -r name fuzzer module dict <<< "$entry"
    # One profile per binary (%m), each merged over the inputs.
    if ! LLVM_PROFILE_FILE="$profiles/$name-%m.profraw" "$cov/tests/fuzz/fuzz_replay" "$module" \
      "tests/fuzz/corpus/$name" >/dev/null 2>&1; then
      echo "$name: the replay found a fault"
      status=1
    fi
    # Each module on its own: the variants compile the same functions differently.
    llvm-profdata merge -o "$profiles/$name.profdata" "$profiles/$name"-*.profraw || exit 2
    llvm-cov export -format=lcov -instr-profile="$profiles/$name.profdata" "$module" "${files[@]}" \
      > "$profiles/$name.lcov" || exit 2
  done
  # A line counts as reached when any module's build of it ran. Lines of
  # preprocessor directives are no code (a variant's skipped region lists them).
  cat "$profiles"/*.lcov | awk '
    /^SF:/ { file = substr($0, 4); if (!(file in seen)) { seen[file] = 1; order[++files] = file } }
    /^DA:/ { split(substr($0, 4), f, ","); key = file SUBSEP (f[1] + 0); lines[key] = 1; if (f[2] > 0) hit[key] = 1 }
    END {
      for (i = 1; i <= files; i++) {
        file = order[i]; count = 0
        delete text
        while ((getline line < file) > 0) text[++count] = line
        close(file)
        total = 0; reached = 0; missed = ""
        for (n = 1; n <= count; n++) {
          key = file SUBSEP n
          if (!(key in lines) || text[n] ~ /^[ \t]*#/) continue
          total++
          if (key in hit) reached++; else missed = missed sprintf("  %5d  %s\n", n, text[n])
        }
        printf "%s: %d of %d lines reached\n%s", file, reached, total, missed
      }
    }'
}

case $mode in
  fuzz) build_fuzz; load_targets "$build"; select_targets; fuzz_targets ;;
  fixtures) build_fuzz; fuzz_fixtures ;;
  merge) build_fuzz; load_targets "$build"; select_targets; merge_corpora ;;
  coverage) coverage ;;
esac

if [ ${#found[@]} -gt 0 ]; then
  echo
  echo "fuzz: findings. Reproduce each from $(pwd) with"
  echo "(UBSAN_OPTIONS=print_stacktrace=1 shows the stack of undefined behaviour):"
  for line in "${found[@]}"; do
    echo "  $line"
  done
fi
exit $status
