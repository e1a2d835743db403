#!/bin/bash
# Builds every target (x86-64 Linux, i386 Linux, i686 Windows) and runs every
# test; the Windows tests run under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
bash cmake/build-and-test.sh || { [ $? -eq 1 ] || exit 1; status=1; }
jobs=$(nproc)
export ZQ_WINEPREFIX="$PWD/build/wineprefix"

# Every deliverable and example through the validator's whole battery, on
# both Linux targets: the build's manifests list them (name, interface
# version, revision, path; tab-separated).
for preset in native i386; do
  while IFS=$'\t' read -r name version revision path; do
    echo "== $preset: zqhost validate $name"
    build/$preset/host/zqhost/zqhost validate "$path" --strictness 10 || status=1
  done < <(cat "build/$preset/deliverables.tsv" "build/$preset/examples.tsv" "build/$preset/lv2_copies.tsv")
done

# The release from the trees just built and tested: packed twice and
# compared, then every archive and package used as a musician gets it.
echo "== release: pack twice, compare, unpack and use"
bash tests/release/release_test.sh || status=1
# The commands of the README and of the pages under docs/, in order.
echo "== documents: their commands, in order"
python3 tests/docs/doc_commands.py || status=1

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
echo "== sanitize: build and test"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs" || status=1
# Every fuzz target for half a minute from its committed corpus, then each
# fixture broken on purpose, which must be found within a minute (clang,
# libFuzzer). The log is long; its tail is shown when a run finds something.
echo "== fuzz: every fuzz target, then the fixtures"
mkdir -p build
fuzz_status=0
ZQ_FUZZ_SECONDS="${ZQ_FUZZ_SECONDS:-30}" ZQ_FUZZ_ARGS="${ZQ_FUZZ_ARGS:--seed=1}" bash cmake/fuzz.sh \
  > build/fuzz.log 2>&1 || fuzz_status=1
bash cmake/fuzz.sh --fixtures >> build/fuzz.log 2>&1 || fuzz_status=1
if [ $fuzz_status -eq 0 ]; then
  grep -E '^(== |Done |found after )' build/fuzz.log
else
  tail -n 60 build/fuzz.log
  status=1
fi
exit $status
