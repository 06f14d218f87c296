#!/usr/bin/env bash
# Shows Tolvane on a virtual X display, types an Argos listing into Input
# Data, presses GO! and saves a picture of the screen once the summary is in.
#
# Usage: window/screenshot.sh [OUT.png] [LISTING] [APEX1|APEX2|PROVORSBES]
#   OUT.png   where the picture goes (default: tolvane-screenshot.png)
#   LISTING   the listing to paste (default: two located passes of float 18862)
#   option    the float type to select (default: APEX1)
# TOLVANE=path/to/tolvane uses that program instead of building build/.
# Needs xvfb, xauth, xdotool and imagemagick (scripts/install-deps test).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-tolvane-screenshot.png}")
# The real listing where the samples lie beside the checkout, else the committed one of the same float.
default=$repo/../shared/samples/listings/ds_hex32_two_located_passes_prog01155.txt
[ -e "$default" ] || default=$repo/tests/fixtures/listings/ds_apex_v1.txt
listing=$(realpath "${2:-$default}")
option=${3:-APEX1}

if [ -z "${TOLVANE:-}" ]; then
  "$repo/scripts/build" "$repo/build"
  TOLVANE=$repo/build/window/tolvane
fi
program=$(realpath "$TOLVANE")

# The working directory that the launcher would prepare: the bundled
# decoders, or a stand-in that writes a plausible summary where there are none.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A picture must not leave a trace in the user's history or saved session.
export XDG_DATA_HOME="$work/.data" TOLVANE_DB="$work/.data/history.sqlite"
for script in APEXreader-v1.pl APEXreader-v2.pl PROVORreader-SBE-standard.pl runner.pl; do
  if [ -e "$repo/decoders/$script" ]; then
    ln -s "$repo/decoders/$script" "$work/$script"
  else
    cat > "$work/$script" <<'PERL'
open my $o, '>', 'summary.txt' or die "summary.txt: $!";
print $o "Position Information Summary\nDate Time Latitude Longitude Class\n",
         "2009-10-31 17:08:17  -68.570   77.964  2\n2009-10-31 17:11:22  -68.575   77.956  2\n\n",
         "Message Counts\nMessage counts\nmessages read: 19\n\n",
         "Float Properties\nProperty: value\nFloat type                     : stand-in\n\n",
         "Service Argos ID\nArgos ID\n18862\n\n";
PERL
  fi
done

# What runs on the virtual display. xdotool types a CR as Return but an LF as
# a key that text boxes ignore, so every line ends with a lone CR for it.
tr -d '\r' < "$listing" | tr '\n' '\r' > "$work/.listing"
cat > "$work/.show" <<'SHELL'
set -euo pipefail
work=$1 program=$2 out=$3 option=$4
cd "$work"
"$program" &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT
window=$(xdotool search --sync --onlyvisible --name '^Tolvane$' | head -n1)
xdotool windowmove --sync "$window" 0 0
xdotool windowfocus --sync "$window"
sleep 0.5
# The focus starts in Input Data; Tab walks to GO! and on to the option buttons.
xdotool type --delay 2 --file .listing
xdotool key --delay 50 Tab Tab Tab Tab Tab
case $option in
  APEX1) ;;
  APEX2) xdotool key Down ;;
  PROVORSBES) xdotool key Right ;;
  *) echo "unknown float type: $option" >&2; exit 2 ;;
esac
xdotool key --delay 50 shift+Tab space
# The run has ended once the decoder's input is gone again.
sleep 0.5
for _ in $(seq 100); do [ -e temp.txt ] || break; sleep 0.1; done
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((WIDTH - 10)) $((HEIGHT - 10))
sleep 0.5
import -window root -crop "${WIDTH}x${HEIGHT}+0+0" +repage "$out"
SHELL
xvfb-run -a -s "-screen 0 800x760x24 -dpi 96" bash "$work/.show" "$work" "$program" "$out" "$option"
echo "Saved $out"
