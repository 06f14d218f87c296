package Tolvane::Bytes;

# Byte strings as the data file shows them: two upper-case hex digits a
# byte, separated by blanks.

use v5.36;
use Exporter 'import';
our @EXPORT_OK = qw(hex_of hex_of_digits);

# "%*v02X" formats each character of a string, joined by the blank given.
# A value that is no byte (only tests build such messages) is shown as the
# byte that pack makes of it.
sub hex_of ($bytes) {
    no warnings qw(numeric pack uninitialized);
    return sprintf '%*v02X', ' ', pack 'C*', @$bytes;
}

# The same from the hex digits that the listing gave for the bytes.
sub hex_of_digits ($digits) { sprintf '%*v02X', ' ', pack 'H*', $digits }

1;
