#!/bin/sh
# The datafile build: two builds from the same sources are byte-identical,
# the objects stand in the order of data/objects.txt with the types of the
# asset table, and nothing of the build machine (paths, times) is inside.
#   datafile_test.sh DAT_TOOL PASSWORD SOURCE_DIR BUILT_DATAFILE
set -u
dat=$1 password=$2 src=$3 built=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; fail=1; fi; }

for n in 1 2; do
  cmake -DDAT="$dat" -DPASSWORD="$password" -DLIST="$src/data/objects.txt" \
        -DDATADIR="$src/data" -DOUT="$work/build$n.dat" \
        -P "$src/tools/make_datafile.cmake" >/dev/null 2>&1
done
check "two builds are byte-identical" 'cmp -s "$work/build1.dat" "$work/build2.dat"'
check "the build's datafile is the same as a fresh build" 'cmp -s "$work/build1.dat" "$built"'

"$dat" -007 "$password" -v -l "$built" > "$work/list.txt" 2>&1
check "no DATE or ORIG property survives" '! grep -q -E "\. (DATE|ORIG) " "$work/list.txt"'
# Property lines ("  . NAME 'HERO_BMP'"): names only, no file paths.
check "no machine path in any property" '! grep -E "^ *\. " "$work/list.txt" | grep -q "/"'
check "every object keeps only its name" '[ "$(grep -c -E "^ *\. NAME " "$work/list.txt")" -eq "$(grep -c -E "^ *\. " "$work/list.txt")" ]'

# Object types in datafile order, against the asset table.
grep -E '^- ' "$work/list.txt" | awk '{print $2}' > "$work/types.txt"
printf '%s\n' BMP FONT FONT PAL SAMP BMP BMP BMP SAMP SAMP SAMP DATA SAMP DATA SAMP SAMP > "$work/expected.txt"
check "sixteen objects with the asset table's types, in order" 'cmp -s "$work/types.txt" "$work/expected.txt"'

# The wrong password does not open it.
"$dat" -007 wrong -l "$built" > "$work/wrong.txt" 2>&1
check "another password does not list the objects" '! grep -q "HERO_BMP" "$work/wrong.txt"'

# An index out of order in the list stops the build instead of shifting objects.
sed 's/^5 /7 /' "$src/data/objects.txt" > "$work/bad.txt"
check "a list out of order is refused" '! cmake -DDAT="$dat" -DPASSWORD="$password" -DLIST="$work/bad.txt" -DDATADIR="$src/data" -DOUT="$work/bad.dat" -P "$src/tools/make_datafile.cmake" >/dev/null 2>&1 && [ ! -e "$work/bad.dat" ]'
exit $fail
