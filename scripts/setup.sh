#!/usr/bin/env bash
# Installs the Debian packages Dovella needs to build, run and test.
# Idempotent: only missing packages are installed, and they are named first.
set -euo pipefail

PACKAGES=(
  # toolchain and build
  build-essential cmake ninja-build ccache pkg-config
  # libraries of the core
  nlohmann-json3-dev libuchardet-dev zlib1g-dev libboost-dev
  # HTTP downloads (game records from a pasted web address, models and KataGo releases)
  libcurl4-openssl-dev
  # unpacking the KataGo release archives
  libzip-dev
  # TLS: the remote engine's secure WebSockets and dovella-bridge (Boost.Beast, in
  # libboost-dev, over OpenSSL), and the test certificates; the certificate authorities
  # shipped with the program are the system's, taken at build time
  libssl-dev ca-certificates
  # message catalogues (msgfmt)
  gettext
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # fuzzing (scripts/fuzz.sh): clang with libFuzzer and its sanitizer runtimes, and the
  # symboliser that turns a finding's addresses into file and line
  clang-14 libclang-rt-14-dev llvm-14
  # engine matches
  gnugo
  # the network evaluator's matrix products (header-only)
  libeigen3-dev
  # Qt 6 interface: widgets, sounds, icons; the offscreen platform runs GUI tests headless
  qt6-base-dev qt6-multimedia-dev qt6-svg-dev qt6-qpa-plugins
  # packaging: checks of the desktop entry and the AppStream data, the file-type database
  desktop-file-utils appstream shared-mime-info dpkg-dev
  # one font family that covers Chinese, Japanese and Korean texts of the interface
  fonts-noto-cjk
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages already installed"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
