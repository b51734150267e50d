#!/usr/bin/env bash
# Sets up, builds and runs the system's main job against the bundled sample services.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DTAVRO_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)"
echo "demo: built the deliverables under build/dist"
find build/dist -maxdepth 6 -type f 2>/dev/null | sort || true
