#!/bin/sh
# Installs the Debian packages of tools/packages.txt that are missing.
# Runs apt-get through sudo when not root.  Quiet when nothing is missing.
set -e
here=$(dirname "$0")
missing=
for pkg in $(sed -e 's/#.*//' "$here/packages.txt"); do
  if ! dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $pkg"
  fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then sudo=; else sudo=sudo; fi
echo "Installing:$missing"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
