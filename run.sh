#!/usr/bin/env bash
# Installs what is missing, builds Tolvane and starts it in ./work, which
# holds links to the bundled decoders.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps build
scripts/build build
exec build/tolvane-run
