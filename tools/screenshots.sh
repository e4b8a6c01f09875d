#!/bin/sh
# Screenshots of a real run of the demo in an X server (Xvfb), for the README.
#   tools/screenshots.sh BUILD_DIR OUT_DIR
# Plays the demo from BUILD_DIR at its real pace and grabs the display at
# fixed times, one for each kind of scene.
set -eu
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
display=:$(( 90 + $$ % 100 ))
Xvfb "$display" -screen 0 640x480x16 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $demo $xvfb 2>/dev/null || true' EXIT
sleep 1
cd "$build"
DISPLAY=$display ./moxu >/dev/null 2>&1 &
demo=$!
start=$(date +%s.%N)
# name  seconds after start (at 60 frames a second)
for shot in title:2.0 card:9.5 dialogue:16.0 flyby:24.0 finale:70.0; do
  name=${shot%%:*} at=${shot#*:}
  now=$(date +%s.%N)
  sleep "$(awk -v s="$start" -v a="$at" -v n="$now" 'BEGIN { d = s + a - n; print (d > 0 ? d : 0) }')"
  DISPLAY=$display xwd -root -silent | convert xwd:- "png:$out/$name.png"
  echo "$out/$name.png"
done
DISPLAY=$display xdotool key Escape
wait $demo
