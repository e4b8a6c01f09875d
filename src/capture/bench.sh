#!/bin/sh
# bench.sh CAPTURE DATAFILE - how fast a full headless capture run goes.
# Prints frames, seconds, frames per second and the multiple of real time
# (60 frames a second) for two runs: output discarded, and video + audio
# streamed through pipes to readers that throw them away.
# `cmake --build build --target capture-bench` runs it.
set -e
capture=$(readlink -f "$1")
datafile=$(readlink -f "$2")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ln -s "$datafile" "$dir/moxu_data.dat"
cd "$dir"
mkfifo video audio

report() {
   frames=$(grep -c '^frame' log)
   awk -v f="$frames" -v ns="$2" -v what="$1" 'BEGIN {
      s = ns / 1e9
      printf "%-28s %5d frames  %6.2f s  %7.0f frames/s  %5.1fx real time\n", what, f, s, f / s, f / s / 60
   }'
   rm -f log
}

start=$(date +%s%N)
env -u DISPLAY MOXU_CAPTURE_LOG=log "$capture" > /dev/null
report "headless, output discarded" $(( $(date +%s%N) - start ))

start=$(date +%s%N)
cat video > /dev/null &
cat audio > /dev/null &
env -u DISPLAY MOXU_CAPTURE_LOG=log MOXU_CAPTURE_VIDEO=video MOXU_CAPTURE_AUDIO=audio \
   "$capture" > /dev/null
wait
report "video + audio to pipes" $(( $(date +%s%N) - start ))
