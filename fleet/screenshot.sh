#!/usr/bin/env bash
# Shows the Float History window on a virtual X display, reading a scratch
# history store filled from the fixture listings by the bundled decoders, and
# saves a picture of each of its tabs.
#
# Usage: fleet/screenshot.sh [OUTDIR] [--size WxH] [--dark] [--made-up] [--float ID]
#   OUTDIR    where fleet-cycles.png, fleet-track.png, ... go (default: fleet-screenshots)
#   --size    the window's size (default: its own, 1180x720)
#   --dark    a dark palette, as a dark desktop theme gives
#   --made-up floats made up in code (varied values, QC flags, lost samples)
#   --float   the float shown: 18862 and 40012 (APEX V1), 40044 (APEX V2), 60005 and 60077 (PROVOR)
# Needs xvfb and xauth (scripts/install-deps test).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-fleet-screenshots}")
shift || true
"$repo/scripts/build" "$repo/build"
# The limits lines of the trends are the bundled decoders' own, as in a
# working directory that links them.
export TOLVANE_LIMITS=${TOLVANE_LIMITS:-$repo/decoders/limits.txt}
# The screen holds the largest window asked for.
xvfb-run -a -s "-screen 0 2600x1600x24 -dpi 96" "$repo/build/fleet/fleet_screenshot" "$out" "$@"
