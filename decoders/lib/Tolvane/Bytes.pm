package Tolvane::Bytes;

# Byte strings as the data file shows them: two upper-case hex digits a
# byte, separated by blanks.

# Callers name the functions in full and nothing here says "no warnings":
# Exporter and warnings.pm take some 3 ms to load, as long as decoding a
# small listing.
use v5.36;

# "%*v02X" formats each character of a string, joined by the blank given.
# A value that is no byte (only tests build such messages) is shown as the
# byte that pack makes of it, without a word about it.
sub hex_of ($bytes) {
    local $SIG{__WARN__} = sub { };
    return sprintf '%*v02X', ' ', pack 'C*', @$bytes;
}

# The same from the hex digits that the listing gave for the bytes.
sub hex_of_digits ($digits) { sprintf '%*v02X', ' ', pack 'H*', $digits }

1;
