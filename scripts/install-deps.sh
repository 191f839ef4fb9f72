#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Does nothing when they are all present; otherwise uses sudo when not root.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libxml2-dev libxcb1-dev libxcb-keysyms1-dev libcanberra-dev
  # the link between copies: its key, its certificate and TLS (OpenSSL 3);
  # file transfers: the files' checksums (XXH3)
  libssl-dev libxxhash-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz targets and the sanitizer build of the tests: clang with libFuzzer
  # and the sanitizers' runtimes
  clang-14 libclang-rt-14-dev
  # benchmarks and tests: xmllint, the reference for writing History.dat
  libxml2-utils
  # the start-up benchmark: the first paint from the X server's damage events
  libxcb-damage0-dev
  # run
  fonts-wqy-zenhei libcanberra-pulse qt6-qpa-plugins qt6-translations-l10n
  # run on a Wayland session
  qt6-wayland
  # tests: a display, a window manager, a tray host, two hosts in network namespaces
  xvfb openbox trayer xdotool wmctrl x11-utils iproute2 util-linux libcap2-bin python3
  # tests: an outside observer reading the program through the accessibility bus
  dbus-daemon at-spi2-core python3-pyatspi
  # tests: a notification server and a StatusNotifierWatcher of the tests' own
  python3-dbus python3-gi
  # tests: a Wayland compositor without a screen
  weston
  # tests of the link between copies: a capture of what crosses the LAN, and
  # a firewall rule inside one host that drops its link port
  tcpdump nftables
  # tests of offers from a scripted copy of ours: its key and certificate
  openssl
  # install and package: the desktop entry's and the metainfo's validators,
  # the Debian package's dependency computation (dpkg-shlibdeps needs file)
  desktop-file-utils appstream dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
