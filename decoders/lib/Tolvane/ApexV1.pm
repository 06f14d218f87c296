package Tolvane::ApexV1;

# Decoder plug-in for APEX V1 floats; the work is in Tolvane::Apex.

use v5.36;
use Tolvane::Apex;

sub decode_surfacing ($class, $surfacing) {
    return Tolvane::Apex::decode('V1', $surfacing);
}

1;
