package Tolvane::Provor::Encoder;

# Class methods that build PROVOR frames and listings from field values, for tests and
# benchmarks. Written apart from the decoder's tables on purpose, so that a
# slip in one shows up against the other.

use strict;
use warnings;
use Carp qw(croak);

# name => [first bit, width]
my %TECH = (
    descent_start => [21, 8],   surface_valve => [29, 7],  stab_time => [36, 8],
    stab_pressure => [44, 8],   park_descent_valve => [52, 4], park_descent_pump => [56, 4],
    park_reached => [60, 8],    drift_repositions => [68, 4], ascent_end => [72, 8],
    ascent_pump => [80, 5],     descent_messages => [85, 5], drift_messages => [90, 5],
    ascent_messages => [95, 5], descent_slices_shallow => [100, 7], descent_slices_deep => [107, 8],
    ascent_slices_shallow => [115, 7], ascent_slices_deep => [122, 8], drift_measurements => [130, 8],
    clock_h => [138, 5], clock_m => [143, 6], clock_s => [149, 6],
    pressure_offset => [155, 6], internal_pressure => [161, 3], park_descent_max => [164, 8],
    ascent_start => [172, 8],   park_band_entries => [180, 3], drift_min_pressure => [183, 8],
    drift_max_pressure => [191, 8], grounded => [199, 1], profile_descent_valve => [200, 4],
    profile_descent_pump => [204, 4], profile_max_pressure => [208, 8], standby_repositions => [216, 3],
    battery => [219, 5], profile_descent_start => [224, 8], profile_descent_end => [232, 8],
    clock_failure => [240, 1], profile_band_entries => [241, 3], unused => [244, 5],
);

my %TYPE = (technical => 0, descent => 4, drift => 5, ascent => 6);

sub _put {
    my ($bits, $first, $width, $v) = @_;
    croak "bit $first+$width past the frame" if $first + $width - 1 > 248;
    $v &= (1 << $width) - 1;    # two's complement for negative values
    substr($$bits, $first - 1, $width) = sprintf "%0${width}b", $v;
}

sub _bytes { [unpack 'C31', pack 'B248', $_[0]] }

# Sets the CRC of a 31-byte frame in place and returns it.
sub set_crc {
    my (undef, $b) = @_;
    my @z = @$b;
    $z[0] &= 0xF0; $z[1] = 0; $z[2] &= 0x0F;
    my $crc = 0;
    for my $byte (@z, 0) {
        $crc ^= $byte << 8;
        $crc = $crc & 0x8000 ? (($crc << 1) ^ 0x1021) & 0xFFFF : ($crc << 1) & 0xFFFF for 1 .. 8;
    }
    $b->[0] = ($b->[0] & 0xF0) | ($crc >> 12);
    $b->[1] = ($crc >> 4) & 0xFF;
    $b->[2] = (($crc & 0x0F) << 4) | ($b->[2] & 0x0F);
    return $b;
}

sub technical {
    my (undef, %f) = @_;
    my $bits = '0' x 248;
    for my $k (sort keys %f) {
        my $d = $TECH{$k} or croak "no technical field $k";
        _put(\$bits, @$d, $f{$k});
    }
    return __PACKAGE__->set_crc(_bytes($bits));
}

# kind => 'ascent' | 'descent' | 'drift'; date => minutes (profiles) or
# day, hour (drift); samples => [[P dbar, T degC, S PSU, modes], ...]. The
# optional modes string ('aar': absolute P and T, relative S) forces the
# coding of later samples; otherwise a field is relative when it fits.
sub ctd {
    my (undef, %a) = @_;
    my $kind = $a{kind};
    my $bits = '0' x 248;
    _put(\$bits, 1, 4, $TYPE{$kind} // croak "no CTD kind $kind");
    my $pos;
    if ($kind eq 'drift') {
        _put(\$bits, 21, 6, $a{day} // 0);
        _put(\$bits, 27, 5, $a{hour} // 0);
        $pos = 32;
    }
    else {
        _put(\$bits, 21, 9, $a{date} // 0);
        $pos = 30;
    }
    my @samples = @{ $a{samples} };
    my @prev;
    my @abs = (11, 15, 15);
    my @rel = (6, 10, 8);
    for my $n (0 .. $#samples) {
        my ($p, $t, $s, $modes) = @{ $samples[$n] };
        my @c = (int($p + 0.5 * ($p <=> 0)), _round(($t + 2) * 1000), _round(($s - 10) * 1000));
        if ($n == 0) {
            for my $i (0 .. 2) { _put(\$bits, $pos, $abs[$i], $c[$i]); $pos += $abs[$i] }
        }
        else {
            for my $i (0 .. 2) {
                my $v = _difference($kind, $i, $prev[$i], $c[$i]);
                my $mode = $modes ? substr($modes, $i, 1) : (defined $v ? 'r' : 'a');
                if ($mode eq 'r') {
                    croak "sample $n field $i does not fit a difference" unless defined $v;
                    _put(\$bits, $pos, 1, 1);
                    _put(\$bits, $pos + 1, $rel[$i], $v);
                    $pos += 1 + $rel[$i];
                }
                else {
                    _put(\$bits, $pos, 1, 0);
                    _put(\$bits, $pos + 1, $abs[$i], $c[$i]);
                    $pos += 1 + $abs[$i];
                }
            }
        }
        @prev = @c;
    }
    return __PACKAGE__->set_crc(_bytes($bits));
}

sub _round { my $x = shift; int($x + ($x < 0 ? -0.5 : 0.5)) }

# The raw difference that takes prev to cur, or undef when it does not fit.
sub _difference {
    my ($kind, $i, $prev, $cur) = @_;
    my @w = (6, 10, 8);
    my $v;
    if ($kind eq 'drift') {
        $v = $cur - $prev;
        my $half = 1 << ($w[$i] - 1);
        return undef if $v < -$half || $v >= $half;
        return $v;
    }
    my @bias = (0, 100, 25);
    if ($kind eq 'ascent') {
        $v = $i == 0 ? $prev - $cur : $cur - $prev + $bias[$i];
    }
    else {
        $v = $i == 0 ? $cur - $prev : $prev - $cur + $bias[$i];
    }
    return undef if $v < 0 || $v >= 1 << $w[$i];
    return $v;
}

sub hex_of { join ' ', map { sprintf '%02X', $_ } @{ $_[1] } }

# A DS listing: passes => [{id, sat, class, time => 'YYYY-MM-DD HH:MM:SS',
# lat, lon, messages => [[time, copies, bytes], ...]}]. Located when lat
# is given.
sub listing {
    my (undef, @passes) = @_;
    my $out = '';
    for my $p (@passes) {
        my @m = @{ $p->{messages} };
        my $n = @m ? scalar @{ $m[0][2] } : 31;
        my $lines = 1 + 8 * @m;
        my $head = sprintf '%05d %s %3d %d %s', $p->{program} // 1155, $p->{id}, $lines, $n, $p->{sat} // 'M';
        $head .= sprintf ' %s %s %.3f %8.3f  0.000 401650578', $p->{class} // '2', $p->{time}, $p->{lat}, $p->{lon}
            if defined $p->{lat};
        $out .= "$head\n";
        for my $m (@m) {
            my ($time, $copies, $bytes) = @$m;
            my @h = map { sprintf '%02X', $_ } @$bytes;
            my @rows;
            push @rows, [splice @h, 0, 4] while @h;
            $out .= sprintf "      %s %2d   %s\n", $time, $copies, join '  ', @{ shift @rows };
            $out .= '                               ' . join('  ', @$_) . "\n" for @rows;
        }
    }
    return $out;
}

1;
