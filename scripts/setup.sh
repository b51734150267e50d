#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the
# fuzz targets need. Quick when everything is already there.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config ccache mold clang llvm libclang-rt-14-dev
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the system's own dependencies
  libwxgtk3.2-dev libcups2-dev zlib1g-dev nlohmann-json3-dev
  # GTK's headers, for the tests that read the toolkit's native message boxes; the
  # accessibility bus and its client library, for those that read the program's boxes
  libgtk-3-dev at-spi2-core libatspi2.0-dev
  # platform stand-ins
  libplist-dev libutf8proc-dev libssl-dev uuid-dev libavahi-client-dev
  # expat: the server-data library's well-formedness check of the documents it stores
  libexpat1-dev
  # comparison libraries for the benchmarks (expat above as well)
  libpugixml-dev libspdlog-dev libxml2-dev
  # real components that tests run
  cups cups-client cups-filters cups-bsd ghostscript xvfb xauth curl openssl python3 procps
  # a private avahi-daemon on its own bus and loopback (Bonjour tests)
  avahi-daemon avahi-utils dbus iproute2 util-linux
  # the updater's message catalogues; a tray host and a window manager for the shell's GUI tests
  gettext trayer openbox
  # the load beside the tests of scripts/stress.sh
  stress-ng
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

echo "setup: all packages present"
