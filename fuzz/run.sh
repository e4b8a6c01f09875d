#!/bin/sh
# fuzz/run.sh [seconds] [jobs] - fuzzes the start-up's datafile step.
# Builds the fuzz tree with clang (build-fuzz/, or $MOXU_FUZZ_BUILD), makes
# the seed corpus from the datafiles dat wrote, and runs libFuzzer for the
# given time (600 s by default) on `jobs` processes (all cores by default).
# The corpus grows in build-fuzz/fuzz/corpus; crashes, timeouts and
# out-of-memory inputs land in build-fuzz/fuzz/artifacts/.
set -e
seconds=${1:-600}
jobs=${2:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MOXU_FUZZ_BUILD:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DMOXU_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target moxu_fuzz make_seeds robustness_data datafile

work=$build/fuzz
data=$build/tests/robustness/data
mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
"$work/make_seeds" "$work/seeds" "$build/moxu_data.dat" \
  "$data/fixture.dat" "$data/fixture-c1.dat" "$data/fixture-c2.dat"

# Allegro's own leaks are suppressed (see the file for why); absolute paths:
# the target works in a folder of its own
export LSAN_OPTIONS="suppressions=$root/tests/robustness/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# fork mode keeps going after a finding and saves every one of them
exec "$work/moxu_fuzz" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=131072 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus" "$work/seeds"
