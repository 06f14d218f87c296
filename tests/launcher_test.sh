#!/bin/sh
# The launchers, from the build tree and from an installation in a scratch
# prefix: each links the bundled decoders into the working directory and
# starts Tolvane there, which keeps running until it is closed.
# Usage: launcher_test.sh BUILD-DIR
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null

for launcher in "$build/tolvane-run" "$scratch/prefix/bin/tolvane"; do
  work="$scratch/work-$(basename "$launcher")"
  status=0
  TOLVANE_WORK_DIR="$work" QT_QPA_PLATFORM=offscreen timeout 2 "$launcher" 2>/dev/null || status=$?
  if [ "$status" -ne 124 ]; then
    echo "$launcher: Tolvane did not keep running (status $status)"
    exit 1
  fi
  for script in APEXreader-v1.pl APEXreader-v2.pl PROVORreader-SBE-standard.pl runner.pl; do
    if [ ! -f "$work/$script" ]; then
      echo "$launcher: no $script in the working directory"
      exit 1
    fi
  done
done
# A working directory that cannot be made stops the launcher with its reason.
: > "$scratch/a-file"
status=0
message=$(TOLVANE_WORK_DIR="$scratch/a-file/work" QT_QPA_PLATFORM=offscreen timeout 10 "$build/tolvane-run" 2>&1) || status=$?
case "$status:$message" in
  "1:tolvane: cannot use $scratch/a-file/work as the working directory, "*"Not a directory"*TOLVANE_WORK_DIR*) ;;
  *) echo "a working directory that cannot be made: status $status, said: $message"; exit 1 ;;
esac

echo "both launchers prepared the working directory and started Tolvane"
