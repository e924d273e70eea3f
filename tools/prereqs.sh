#!/bin/sh
# Installs the Debian packages that building and testing need, when any is
# missing: nothing is done when all are installed. apt-get runs as root, or
# through sudo when that works without a password prompt on a terminal-less
# run; otherwise the script says what to install and fails.
set -eu

packages="cmake g++ make pkg-config tcl-dev tcl-thread libgtest-dev"

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "prereqs: not a Debian system (no dpkg-query); install by hand: $packages" >&2
  exit 0
fi

need=""
for pkg in $packages; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    need="$need $pkg"
  fi
done
[ -z "$need" ] && exit 0

echo "prereqs: installing missing packages:$need" >&2
if [ "$(id -u)" -eq 0 ]; then
  run=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  run="sudo"
elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
  run="sudo"
else
  echo "prereqs: cannot install as $(id -un): not root and no usable sudo." >&2
  echo "prereqs: as root, run: apt-get install$need" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$run env DEBIAN_FRONTEND=noninteractive apt-get update
$run env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $need
