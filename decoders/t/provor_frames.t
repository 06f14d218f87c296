use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../lib", "$FindBin::Bin/lib";
use Test::More;
use Tolvane::Provor;
use Tolvane::Provor::Encoder;

my $E = 'Tolvane::Provor::Encoder';
sub bytes_of { [map { hex } split ' ', $_[0]] }

my $TECH_HEX = '01 EE 20 51 80 E0 6C 24 C5 CB 30 0D C0 00 0A 24 09 DC FA BF 4C FC 25 89 9C 01 92 13 69 90 20';
my $ASCENT_HEX = '64 DF 40 8F CB 23 41 84 9A CC 76 8D D9 90 71 85 14 17 D6 B4 59 92 91 EB 30 CE 26 00 00 00 00';
my $tech   = bytes_of($TECH_HEX);
my $ascent = bytes_of($ASCENT_HEX);

subtest 'CRC' => sub {
    is Tolvane::Provor::_crc16(map { ord } split //, '123456789'), 0x31C3, 'CRC-16/XMODEM check value';
    ok Tolvane::Provor::crc_ok($tech),   'technical example passes';
    ok Tolvane::Provor::crc_ok($ascent), 'ascent example passes';
    my @b = @$ascent;
    $b[10] = 0x72;
    ok !Tolvane::Provor::crc_ok(\@b), 'byte 10 changed from 76 to 72 fails';

    # Random frames given the CRC they should carry, in the bits that carry it.
    srand 20231114;
    my $wrong = 0;
    for (1 .. 200) {
        my @f = map { int rand 256 } 1 .. 31;
        my $crc = Tolvane::Provor::_crc16($f[0] & 0xF0, 0, $f[2] & 0x0F, @f[3 .. 30], 0);
        @f[0 .. 2] = (($f[0] & 0xF0) | ($crc >> 12), ($crc >> 4) & 0xFF, (($crc & 0x0F) << 4) | ($f[2] & 0x0F));
        $wrong++ unless Tolvane::Provor::crc_ok(\@f);
    }
    is $wrong, 0, 'the check agrees with the CRC of the frame (seed 20231114)';

    # Every single-bit error must be caught, the CRC bits themselves included.
    my @missed;
    for my $bit (0 .. 247) {
        my @f = @$tech;
        $f[$bit >> 3] ^= 0x80 >> ($bit & 7);
        push @missed, $bit + 1 if Tolvane::Provor::crc_ok(\@f);
    }
    is "@missed", '', 'no single flipped bit passes';

    ok Tolvane::Provor::crc_ok([0x5A, @$tech]), '32 bytes: the first is dropped';
    ok !Tolvane::Provor::crc_ok([@$tech[0 .. 29]]), '30 bytes rejected';
    ok !Tolvane::Provor::crc_ok([0, 0, @$tech]), '33 bytes rejected';
    ok !Tolvane::Provor::crc_ok([@$tech[0 .. 29], 256]), 'a value above 255 rejected';
    ok !Tolvane::Provor::crc_ok('01EE'), 'not an array';

    my $null = [(0) x 31];
    ok Tolvane::Provor::crc_ok($null), 'an all-zero frame passes the arithmetic';
    ok Tolvane::Provor::is_null($null) && !Tolvane::Provor::is_null($tech), 'and is told apart as null';
};

subtest 'message types' => sub {
    my %want = (0 => 'technical', 4 => 'descent', 5 => 'drift', 6 => 'ascent');
    for my $type (0 .. 15) {
        my @f = (($type << 4), (0) x 30);
        is Tolvane::Provor::kind(\@f), $want{$type}, "type $type";
    }
    is Tolvane::Provor::decode_ctd($tech), undef, 'a technical frame is no CTD message';
};

# A worked technical message, field by field, as the operator reads it.
my @TECH_PROPERTIES = (
    ['Descent start time', '00:30'],
    ['Surface valve actions', '12'],
    ['First stabilisation time', '00:42'],
    ['First stabilisation pressure', '30 dbar'],
    ['Valve actions, descent to park', '6'],
    ['Pump actions, descent to park', '1'],
    ['End of descent to park', '03:48'],
    ['Repositionings during drift', '2'],
    ['End of ascent', '22:54'],
    ['Pump actions in ascent', '19'],
    ['Descent CTD messages sent', '0'],
    ['Drift CTD messages sent', '3'],
    ['Ascent CTD messages sent', '14'],
    ['Descent slices, shallow zone', '0'],
    ['Descent slices, deep zone', '0'],
    ['Ascent slices, shallow zone', '20'],
    ['Ascent slices, deep zone', '72'],
    ['CTD measurements in drift', '19'],
    ['Float clock', '23:15:42'],
    ['Surface pressure offset', '-1 dbar'],
    ['Internal pressure', '751-775 mbar (code 2)'],
    ['Max pressure, descent to park', '1030 dbar'],
    ['Ascent start time', '22:30'],
    ['Entries into park band', '1'],
    ['Minimum drift pressure', '980 dbar'],
    ['Maximum drift pressure', '1030 dbar'],
    ['Grounded', 'no'],
    ['Valve actions, to profile', '0'],
    ['Pump actions, to profile', '0'],
    ['Max pressure before profile', '2010 dbar'],
    ['Repositionings at stand-by', '0'],
    ['Battery, pump on at max P', '9.1 V'],
    ['Descent to profile, start', '18:00'],
    ['Descent to profile, end', '20:00'],
    ['Real-time clock failure', 'no'],
    ['Entries into profile band', '1'],
);

my %TECH_FIELDS = (
    descent_start => 5, surface_valve => 12, stab_time => 7, stab_pressure => 3,
    park_descent_valve => 6, park_descent_pump => 1, park_reached => 38, drift_repositions => 2,
    ascent_end => 229, ascent_pump => 19, descent_messages => 0, drift_messages => 3,
    ascent_messages => 14, ascent_slices_shallow => 20, ascent_slices_deep => 72,
    drift_measurements => 19, clock_h => 23, clock_m => 15, clock_s => 42, pressure_offset => -1,
    internal_pressure => 2, park_descent_max => 103, ascent_start => 225, park_band_entries => 1,
    drift_min_pressure => 98, drift_max_pressure => 103, profile_max_pressure => 201, battery => 9,
    profile_descent_start => 180, profile_descent_end => 200, profile_band_entries => 1,
);

subtest 'technical message' => sub {
    my $t = Tolvane::Provor::decode_technical($tech);
    is_deeply [Tolvane::Provor::technical_properties($t)], \@TECH_PROPERTIES, 'every field of the example';
    ok length($_->[0]) <= 31, "name fits: $_->[0]" for @TECH_PROPERTIES;
    is $E->hex_of($E->technical(%TECH_FIELDS)), $TECH_HEX, 'the encoder rebuilds the example';

    # Neighbouring fields at their extremes: a boundary off by one bit
    # would bleed into the next field.
    my %max = map { my $d = $_; ($d->{key} => (1 << $d->{width}) - 1) } Tolvane::Provor::technical_fields();
    delete $max{clock};
    @max{qw(clock_h clock_m clock_s)} = (31, 63, 63);
    for my $pattern ('max', 'alternate') {
        my %f = %max;
        if ($pattern eq 'alternate') {
            my $n = 0;
            $f{$_} = $n++ % 2 ? $f{$_} : 0 for sort keys %f;
        }
        my $d = Tolvane::Provor::decode_technical($E->technical(%f));
        my %want = %f;
        $want{pressure_offset} = $f{pressure_offset} ? -1 : 0;
        is_deeply { map { $_ => $d->{$_} } keys %want }, \%want, "all fields, $pattern";
    }

    my @ranges = (
        [internal_pressure => 0, 'up to 725 mbar (code 0)'], [internal_pressure => 1, '726-750 mbar (code 1)'],
        [internal_pressure => 6, '851-875 mbar (code 6)'],   [internal_pressure => 7, 'above 875 mbar (code 7)'],
        [pressure_offset => 31, '31 dbar'], [pressure_offset => -32, '-32 dbar'],
        [battery => 0, '10.0 V'], [battery => 31, '6.9 V'],
        [grounded => 1, 'yes'], [clock_failure => 1, 'yes'],
        [ascent_start => 0, '00:00'], [ascent_start => 239, '23:54'], [ascent_start => 250, '25:00 (past midnight)'],
    );
    my %name = map { $_->{key} => $_->{name} } Tolvane::Provor::technical_fields();
    for my $c (@ranges) {
        my ($key, $raw, $want) = @$c;
        my %p = map { @$_ } Tolvane::Provor::technical_properties(Tolvane::Provor::decode_technical($E->technical($key => $raw)));
        is $p{ $name{$key} }, $want, "$key $raw";
    }

    my %p = map { @$_ } Tolvane::Provor::technical_properties(Tolvane::Provor::decode_technical($E->technical(unused => 5)));
    is $p{'Unused bits'}, 5, 'unused bits are shown once they are set';
    ok !exists { map { @$_ } @TECH_PROPERTIES }->{'Unused bits'}, 'and hidden while zero';

    ok Tolvane::Provor::is_test_message(Tolvane::Provor::decode_technical($E->technical(clock_h => 3, battery => 4))),
        'only clock and battery set: a surface test message';
    ok !Tolvane::Provor::is_test_message(Tolvane::Provor::decode_technical($tech)), 'the example is not one';
};

sub samples_of {
    my ($m) = @_;
    return [map { [@$_[0 .. 2]] } @{ $m->{samples} }];
}

subtest 'the ascent example' => sub {
    my @want = ([1995, 2.512, 34.870], [1970, 2.530, 34.872], [1945, 2.561, 34.871],
                [1300, 4.102, 34.950], [1275, 4.150, 34.955], [1250, 4.101, 34.949]);
    my $m = Tolvane::Provor::decode_ctd($ascent);
    is $m->{kind}, 'ascent';
    is $m->{date}, 17, 'date';
    is $m->{first_p}, 1995, 'first pressure';
    is_deeply samples_of($m), \@want, 'six samples; the zero padding dropped';
    is $E->hex_of($E->ctd(kind => 'ascent', date => 17, samples => \@want)), $ASCENT_HEX,
        'the encoder rebuilds the example';
    is_deeply samples_of(Tolvane::Provor::decode_ctd(Tolvane::Provor::frame([0xFF, @$ascent]))), \@want, '32-byte frame';
};

# Each type with its own difference rules, the signs that differ between them,
# and forced switches between absolute and relative fields.
my @CTD_CASES = (
    [descent => 'deeper, cooler, saltier', { date => 300 },
        [[5, 20.0, 35.1], [15, 19.5, 35.12], [25, 18.2, 35.2], [500, 10.0, 34.6], [560, 9.1, 34.58]]],
    [descent => 'forced absolute P and S in the middle', { date => 511 },
        [[100, 12.0, 35.0], [110, 11.95, 35.01, 'ara'], [120, 11.9, 35.02, 'rar'], [130, 11.8, 35.03]]],
    [ascent => 'T and S extremes of the difference range', { date => 0 },
        [[1000, 4.0, 34.8], [937, 4.0 - 0.1, 34.8 - 0.025], [874, 3.9 + 0.923, 34.775 + 0.23]]],
    [drift => 'negative differences', { day => 63, hour => 23 },
        [[1000, 3.5, 34.7], [968, 3.0, 34.572], [999, 3.511, 34.699], [990, 3.0, 34.7]]],
    [drift => 'absolute P after relative', { day => 1, hour => 0 },
        [[980, 4.1, 34.6], [1030, 4.0, 34.6], [1029, 4.0, 34.6, 'rrr']]],
    [ascent => 'range limits of absolute values', { date => 100 },
        [[2047, 30.767, 42.767], [0, -2.0, 10.001]]],
);

subtest 'CTD difference coding' => sub {
    for my $c (@CTD_CASES) {
        my ($kind, $what, $head, $samples) = @$c;
        my $f = $E->ctd(kind => $kind, %$head, samples => $samples);
        ok Tolvane::Provor::crc_ok($f), "$kind, $what: CRC";
        my $m = Tolvane::Provor::decode_ctd($f);
        is $m->{kind}, $kind, "$kind, $what: kind";
        is $m->{$_}, $head->{$_}, "$kind, $what: $_" for sort keys %$head;
        is_deeply samples_of($m), [map { [@$_[0 .. 2]] } @$samples], "$kind, $what: samples";
    }

    # The coding really differs: the same bits read under another type give
    # other values, so a type mix-up cannot hide behind symmetric data.
    my $f = $E->ctd(kind => 'descent', samples => [[100, 10, 35], [110, 9.9, 35.01]]);
    $f->[0] = ($f->[0] & 0x0F) | 0x60;
    is_deeply samples_of(Tolvane::Provor::decode_ctd($f))->[1], [90, 10.1, 34.99], 'descent bits read as ascent';
};

subtest 'CTD message limits' => sub {
    my @small = map { [1000 - 10 * $_, 4 + $_ / 100, 34.9] } 0 .. 9;
    my $m = Tolvane::Provor::decode_ctd($E->ctd(kind => 'ascent', samples => [@small[0 .. 6]]));
    is scalar @{ $m->{samples} }, 7, 'seven relative samples fill the frame';
    # Absolute samples take 44 bits: four fit after the header and leave
    # two bits, too few for another field.
    my @far = map { [100 * $_, 2 + $_, 30 + $_, 'aaa'] } 1 .. 5;
    $m = Tolvane::Provor::decode_ctd($E->ctd(kind => 'descent', samples => \@far));
    is_deeply samples_of($m), [map { [@$_[0 .. 2]] } @far], 'header plus four absolute samples, up to bit 247';

    $m = Tolvane::Provor::decode_ctd($E->ctd(kind => 'drift', day => 4, hour => 6, samples => [[1000, 3.5, 34.7], [1001, 3.5, 34.7]]));
    is scalar @{ $m->{samples} }, 2, 'trailing zeros dropped in a short drift message';

    # A relative sample of zero counts is real data, not padding.
    $m = Tolvane::Provor::decode_ctd($E->ctd(kind => 'drift', samples => [[0, -2, 10], [0, -2, 10]]));
    is scalar @{ $m->{samples} }, 2, 'zero difference after a zero sample kept';
    is_deeply samples_of($m)->[0], [0, -2, 10], 'an absolute zero sample before real data kept';

    $m = Tolvane::Provor::decode_ctd($E->ctd(kind => 'ascent', samples => [[2047, 3, 34], [2000, 3, 34, 'arr'], [2047, 3, 34, 'arr'], [2047, 3, 34]]));
    is_deeply [map { $_->[3] } @{ $m->{samples} }], [1, 0, 1, 0], 'absolute 2047 flagged, the same reached by difference not';
};

done_testing;
