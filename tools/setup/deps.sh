#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; installs only what is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git ca-certificates patch debian-archive-keyring
    libwebkit2gtk-4.1-dev libgtk-3-dev libasound2-dev libfreetype-dev libfontconfig1-dev
    libcurl4-openssl-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libxcomposite-dev libgl-dev libpng-dev libjpeg-dev libwebp-dev zlib1g-dev
    libgtest-dev libbenchmark-dev xvfb xauth xdotool imagemagick openbox x11-utils
    python3 python3-pil python3-numpy python3-fonttools python3-brotli python3-mpmath
    ardour
    chromium
)
# The page tests run on the machine's node and npm; Debian's come in only when there is no node
# (a newer node brings its own npm, which Debian's npm package would conflict with).
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
