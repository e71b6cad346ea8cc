#!/usr/bin/env bash
# Installs what is needed, builds Copper Newt, installs the VST3 into ~/.vst3 and renders a demo
# through every factory preset with the project's command-line host.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$repo"

tools/setup/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target CopperNewt_VST3 marrow-host

bundle="build/plugin/CopperNewt_artefacts/Release/VST3/Copper Newt.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Copper Newt.vst3"
cp -R "$bundle" "$HOME/.vst3/"

build/tools/host/marrow-host "$HOME/.vst3/Copper Newt.vst3" --signal demo --seconds 6 --each-program --out-dir renders

# The plug-in's CPU cost as real-time factors at 2x, 4x and 8x, steady and with program switches.
build/tools/host/marrow-host "$HOME/.vst3/Copper Newt.vst3" --bench
