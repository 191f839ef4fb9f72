#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The end-to-end
# tests start their own X server, window manager and network namespaces.
# The unit and widget tests run side by side, one per core; the end-to-end
# and install tests each run alone.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 600 -j"$(nproc)"
