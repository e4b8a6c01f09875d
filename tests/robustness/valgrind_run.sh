#!/bin/sh
# valgrind_run.sh supp datafile status escape-at program [args]
# Runs program under valgrind memcheck in a fresh private folder inside the
# current one (the test's build folder), holding `datafile` as moxu_data.dat
# (or none when it is "-"), MOXU_CAPTURE_ESCAPE_AT set to escape-at when
# that is not "-" (scene:N: the frame in which scene N starts, from the log
# of a run of the program without valgrind).  Passes when the program exits with `status` and valgrind
# finds no invalid access, no use of unset memory and no definite or
# indirect leak outside valgrind.supp.  The folder goes when the run ends,
# however it ends short of SIGKILL.
set -e
supp=$1 data=$2 status=$3 escape=$4
shift 4
dir=$(mktemp -d "$PWD/valgrind-XXXXXX")
trap 'rm -rf "$dir"' EXIT
trap 'exit 1' HUP INT TERM
[ "$data" = - ] || cp "$data" "$dir/moxu_data.dat"
cd "$dir"
case $escape in
scene:*)
  scene=${escape#scene:}
  MOXU_CAPTURE_LOG=scenes.log MOXU_CAPTURE_NOSOUND=1 "$@" >/dev/null
  escape=$(awk -v n="$scene" '$1 == "scene" && $2 == n { print $3 }' scenes.log)
  [ -n "$escape" ] || { echo "no scene $scene in the log"; exit 1; }
  rm scenes.log;;
esac
[ "$escape" = - ] || export MOXU_CAPTURE_ESCAPE_AT="$escape"
set +e
valgrind --vgdb=no --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --show-leak-kinds=definite,indirect --track-origins=yes --num-callers=30 \
  --suppressions="$supp" "$@" >stdout 2>valgrind.log
got=$?
set -e
if [ "$got" -ne "$status" ]; then
  cat valgrind.log
  echo "exit status $got, expected $status (99: valgrind found errors)"
  exit 1
fi
grep -E "ERROR SUMMARY|definitely lost|indirectly lost" valgrind.log || true
