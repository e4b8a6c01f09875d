#!/bin/sh
# The editable sources rebuild the committed objects byte for byte:
# tools/assets/make_assets.sh into a private folder, every file there
# compared with data/objects/, and none missing or extra.
#   rebuild_test.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! sh "$src/tools/assets/make_assets.sh" "$work/objects" > "$work/log" 2>&1; then
  cat "$work/log"
  echo "FAIL: make_assets.sh failed"
  exit 1
fi
fail=0
for f in "$src"/data/objects/* "$work"/objects/*; do
  name=$(basename "$f")
  if cmp -s "$src/data/objects/$name" "$work/objects/$name"; then
    continue
  fi
  echo "FAIL: $name: the sources do not rebuild the committed file"
  fail=1
done
[ $fail = 0 ] && echo "ok: every object in data/objects rebuilds byte for byte from data/src"
exit $fail
