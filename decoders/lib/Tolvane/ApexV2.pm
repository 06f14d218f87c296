package Tolvane::ApexV2;

# Decoder plug-in for APEX V2 floats; the work is in Tolvane::Apex.

use v5.36;
use Tolvane::Apex;

sub decode_surfacing ($class, $surfacing) {
    return Tolvane::Apex::decode('V2', $surfacing);
}

1;
