#!/bin/sh
# bench_capture.sh NATIVE NODE JS DATAFILE - the capture build compiled to
# WebAssembly against the desktop's, side by side in one run: the size of
# the .wasm and .js, and the time of a full run of each (output discarded,
# and video + audio streamed to /dev/null), three rounds taken in turn so a
# busy machine slows both alike; the median round is printed.
# `cmake --build build/web-build --target web-capture-bench` runs it.
set -e
native=$(readlink -f "$1")
node=$2
js=$(readlink -f "$3")
datafile=$(readlink -f "$4")
wasm=${js%.js}.wasm
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ln -s "$datafile" "$dir/moxu_data.dat"
cd "$dir"

printf '%-34s %8d bytes (%d KiB)\n' "moxu-capture.wasm" "$(stat -c %s "$wasm")" $(( $(stat -c %s "$wasm") / 1024 ))
printf '%-34s %8d bytes (%d KiB)\n' "moxu-capture.js" "$(stat -c %s "$js")" $(( $(stat -c %s "$js") / 1024 ))

# One timed run: prints nanoseconds.
run() {
   start=$(date +%s%N)
   "$@" > /dev/null
   echo $(( $(date +%s%N) - start ))
}

median() {
   sort -n | sed -n 2p
}

bench() {
   what=$1
   shift
   : > native.ns
   : > node.ns
   rm -f log
   env "$@" MOXU_CAPTURE_LOG=log "$native" > /dev/null
   frames=$(grep -c '^frame' log)
   for round in 1 2 3; do
      run env "$@" "$native" >> native.ns
      run env "$@" "$node" --no-experimental-fetch "$js" >> node.ns
   done
   n=$(median < native.ns)
   w=$(median < node.ns)
   awk -v f="$frames" -v n="$n" -v w="$w" -v what="$what" 'BEGIN {
      printf "%-34s %5d frames  native %6.2f s (%5.0f frames/s)  node %6.2f s (%5.0f frames/s)  node/native %.2f\n",
             what, f, n / 1e9, f / (n / 1e9), w / 1e9, f / (w / 1e9), w / n
   }'
   rm -f log
}

bench "full run, output discarded" -u DISPLAY
bench "full run, video + audio written" -u DISPLAY MOXU_CAPTURE_VIDEO=/dev/null MOXU_CAPTURE_AUDIO=/dev/null
