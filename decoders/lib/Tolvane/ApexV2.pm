package Tolvane::ApexV2;

# Decoder plug-in for APEX V2 floats; the work is in Tolvane::Apex.

use v5.36;
use Tolvane::Apex;

sub name ($class)   { Tolvane::Apex::name('V2') }
sub family ($class) { 'APEX' }
sub check ($class, $bytes)  { Tolvane::Apex::crc_ok($bytes) }

sub decode_surfacing ($class, $surfacing) {
    return Tolvane::Apex::decode('V2', $surfacing);
}

1;
