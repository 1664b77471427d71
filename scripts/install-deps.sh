#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quorin need.
# Idempotent: packages already present are skipped, and apt is not touched when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev nlohmann-json3-dev rapidjson-dev libicu-dev uuid-dev libssl-dev
  libtesseract-dev tesseract-ocr tesseract-ocr-eng libleptonica-dev libheif-dev
  libcairo2-dev libpango1.0-dev fonts-dejavu-core
  libcurl4-openssl-dev libcpp-httplib-dev libasio-dev
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth bubblewrap xdg-dbus-proxy
  desktop-file-utils xdg-utils
  xclip xdotool e2fsprogs libayatana-appindicator3-dev libpng-dev libdeflate-dev
  libspng-dev libtiff-dev libgdk-pixbuf-2.0-dev
  libsodium-dev minisign libarchive-dev openssl
  libopencv-dev libopencv-contrib-dev opencv-data
  clang-16 libfuzzer-16-dev libclang-rt-16-dev libomp-16-dev
  python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
