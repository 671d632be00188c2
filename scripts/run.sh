#!/usr/bin/env bash
# Builds Velkast in release mode and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target Velkast
exec build/release/app/Velkast
