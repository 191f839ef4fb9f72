#!/usr/bin/env bash
# Installs what is missing, builds, and starts Mirelo Chat. The address book
# and the history are kept in the folder the program runs in: here the
# user's data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh mirelo-chat
program="$PWD/build/bin/mirelo-chat"

start=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
if [ "$(id -u)" -ne 0 ] && [ "$start" -gt 80 ]; then
  echo "Note: receiving needs UDP port 80. To allow it, run once:"
  echo "  sudo setcap cap_net_bind_service=+ep $program   (again after every build)"
  echo "or"
  echo "  sudo sysctl net.ipv4.ip_unprivileged_port_start=80"
fi

data="${XDG_DATA_HOME:-$HOME/.local/share}/mirelo-chat"
mkdir -p "$data"
cd "$data"
exec "$program"
