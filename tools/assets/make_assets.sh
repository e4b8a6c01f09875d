#!/bin/sh
# Regenerates every file in data/objects/ from its source in data/src/.
# Run from the repository root:   tools/assets/make_assets.sh [OUTDIR]
# OUTDIR (default data/objects) receives the files.  The outputs carry no
# dates or paths: a second run gives identical bytes.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
src=$root/data/src
obj=${1:-$root/data/objects}
mkdir -p "$obj"
obj=$(cd "$obj" && pwd)

# a python3 that has PIL (the Debian one, python3-pil, if the first one has not)
PY=${PYTHON:-python3}
if ! "$PY" -c 'import PIL' 2>/dev/null; then PY=/usr/bin/python3; fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

echo "== palette"
"$PY" "$here/build_palette.py" "$obj/palette.bmp"

echo "== pictures"
"$PY" "$here/render_sprite.py" "$src/pictures/hero.svg"      "$obj/hero.bmp"      100 100
"$PY" "$here/render_sprite.py" "$src/pictures/clock.svg"     "$obj/clock.bmp"     150 170
"$PY" "$here/render_sprite.py" "$src/pictures/friends.svg"   "$obj/friends.bmp"   185 160
"$PY" "$here/render_sprite.py" "$src/pictures/furniture.svg" "$obj/furniture.bmp" 150 180

echo "== fonts"
"$PY" "$here/build_font.py" "$src/fonts/title_font.json" "$obj/title_font.bmp"
"$PY" "$here/build_font.py" "$src/fonts/text_font.json"  "$obj/text_font.bmp"

echo "== sound effects"
"$PY" "$here/synth.py" "$src/sounds/effects.json" "$obj"

echo "== finale tune"
sf2=${SOUNDFONT:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
abc2midi "$src/sounds/finale.abc" -o "$tmp/finale.mid" >/dev/null
fluidsynth -ni -q -F "$tmp/finale_stereo.wav" -r 44100 -g 0.25 "$sf2" "$tmp/finale.mid" >/dev/null
# Mono, DC and rumble off (a 10 Hz high-pass), cut to exactly the finale's
# 5000 frames of 735 samples, the closing chord faded out (a quarter sine
# over 1.2 s) to end with the last one; then 4 dB louder through sox's
# limiter (the few drum peaks above full scale are rounded off) and peaks
# at -2 dBFS: about -15.3 LUFS, which the mixer's -6 dB for a centred sound
# brings near the demo's -18.
# -R and -D keep sox repeatable (fixed seeds, no dither).
sox -R -D "$tmp/finale_stereo.wav" -b 16 -c 1 "$tmp/finale.wav" \
    remix 1,2 highpass 10 trim 0 3675000s fade q 0 -0 1.2 gain -n 0 gain -l 4 gain -2
"$PY" "$here/rewrap_wav.py" "$tmp/finale.wav" "$obj/finale.wav"

echo "== texts"
cp "$src/credits.txt" "$obj/credits.txt"
cp "$src/licence.txt" "$obj/licence.txt"

echo "== checks"
"$PY" "$here/check_assets.py" "$obj"
