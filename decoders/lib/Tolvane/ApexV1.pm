package Tolvane::ApexV1;

# Decoder plug-in for APEX V1 floats; the work is in Tolvane::Apex.

use v5.36;
use Tolvane::Apex;

sub name ($class)   { Tolvane::Apex::name('V1') }
sub family ($class) { 'APEX' }
sub check ($class, $bytes)  { Tolvane::Apex::crc_ok($bytes) }

sub decode_surfacing ($class, $surfacing) {
    return Tolvane::Apex::decode('V1', $surfacing);
}

1;
