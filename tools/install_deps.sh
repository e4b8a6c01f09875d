#!/bin/sh
# Installs the Debian packages of tools/packages.txt that are missing.
# Runs apt-get through sudo when not root.  Quiet when nothing is missing.
#
# Another package manager may hold the lock (an unattended upgrade, a second
# install in another terminal): then this waits for it, says once what it is
# waiting for, and gives up with one line only after MOXU_APT_WAIT seconds
# (300 unless set).
set -e
here=$(dirname "$0")
wait_limit=${MOXU_APT_WAIT:-300}
case $wait_limit in
  *[!0-9]*)
    echo "install_deps.sh: MOXU_APT_WAIT must be a whole number of seconds, not '$wait_limit'" >&2
    exit 2 ;;
esac

missing=
for pkg in $(sed -e 's/#.*//' "$here/packages.txt"); do
  if ! dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $pkg"
  fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then sudo=; else sudo=sudo; fi

# apt-get with these arguments, shown as it runs, and run again while
# another package manager holds the lock.
locked='Could not get lock\|Unable to lock\|Unable to acquire the dpkg frontend lock'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
apt_get() {
  deadline=$(( $(date +%s) + wait_limit ))
  said=
  while :; do
    { rc=0; $sudo env DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>&1 || rc=$?
      echo $rc > "$work/status"; } | tee "$work/out" | grep -v -e "$locked" || :
    [ "$(cat "$work/status")" -eq 0 ] && return 0
    grep -q -e "$locked" "$work/out" || exit 1
    # Whole seconds: past the deadline's second, at least wait_limit s went by.
    if [ "$(date +%s)" -gt "$deadline" ]; then
      echo "install_deps.sh: gave up after $wait_limit s: another package manager still holds the lock (apt-get $1)" >&2
      exit 1
    fi
    if [ -z "$said" ]; then
      holder=$(grep -o 'held by process [0-9]* ([^)]*)' "$work/out" | head -n 1)
      echo "Waiting for another package manager to finish (the lock is ${holder:-held}; up to $wait_limit s)..."
      said=1
    fi
    sleep 2
  done
}

echo "Installing:$missing"
apt_get update -qq
# shellcheck disable=SC2086  # one argument per package
apt_get install -y -qq $missing
