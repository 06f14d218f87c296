use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../lib", "$FindBin::Bin/lib";
use Test::More;
use Tolvane::Provor;
use Tolvane::Apex;
use Tolvane::Decoder;
use Tolvane::Health;
use Tolvane::Limits;
use Tolvane::Qc;
use Tolvane::Provor::Encoder;

my $E = 'Tolvane::Provor::Encoder';

# A surfacing as the driver hands it over: [frame, copies] in time order.
sub surfacing {
    my (@m) = @_;
    my $t = 1_700_000_000;
    my $i = 0;
    return {
        argos_id => '123456',
        passes   => [{ satellite => 'M', class => '2', time => $t, time_text => '2023-11-14 22:13:20', lat => -40, lon => 20 }],
        messages => [map {
            my $s = $t + 60 * $i++;
            my @g = gmtime $s;
            { bytes => $_->[0], copies => $_->[1] // 1, time => $s, pass => 0,
              time_text => sprintf('%04d-%02d-%02d %02d:%02d:%02d', $g[5] + 1900, $g[4] + 1, @g[3, 2, 1, 0]) }
        } @m],
        unreadable => 0,
    };
}

sub decode { Tolvane::Provor->decode_surfacing(surfacing(@_)) }

sub counts_table {
    my ($r) = @_;
    my %c;
    for (@{ $r->{counts} }) {
        my @f = split ' ';
        $c{ $f[0] } = [@f[1 .. 4]] if @f == 5 && $f[0] =~ /^(technical|descent|drift|ascent)$/;
    }
    return \%c;
}

sub line_like {
    my ($lines, $re, $name) = @_;
    ok scalar(grep { /$re/ } @$lines), $name or diag explain $lines;
}

# The copies of the data file.
sub copies { [ @{ $_[0]{variants} // [] }, @{ $_[0]{messages} // [] } ] }
sub props { +{ map { @$_ } @{ $_[0]{properties} } } }

# A profile sliced every 10 dbar, sent as the float does: alternate slices
# in alternate messages, ascent messages deep to shallow.
my @ASCENT = map { [1000 - 10 * $_, 4 + 0.05 * $_, 34.9 - 0.002 * $_] } 0 .. 23;
my @DESCENT = map { [10 + 20 * $_, 15 - 0.5 * $_, 35 + 0.003 * $_] } 0 .. 5;

sub ascent_messages {
    my @odd  = @ASCENT[grep { $_ % 2 == 0 } 0 .. $#ASCENT];
    my @even = @ASCENT[grep { $_ % 2 == 1 } 0 .. $#ASCENT];
    my @m;
    for my $k (0 .. 1) {
        push @m, $E->ctd(kind => 'ascent', date => 20 + 4 * $k, samples => [@odd[6 * $k .. 6 * $k + 5]]);
        push @m, $E->ctd(kind => 'ascent', date => 21 + 4 * $k, samples => [@even[6 * $k .. 6 * $k + 5]]);
    }
    return @m;
}

my @DRIFT = (
    $E->ctd(kind => 'drift', day => 62, hour => 12, samples => [[1000, 3.5, 34.7], [1003, 3.49, 34.701], [998, 3.52, 34.699]]),
    $E->ctd(kind => 'drift', day => 0,  hour => 6,  samples => [[1001, 3.47, 34.71], [996, 3.51, 34.7]]),
);
my %TECH = (descent_messages => 1, drift_messages => 2, ascent_messages => 4, clock_h => 12, clock_m => 5,
            battery => 9, ascent_slices_shallow => 24, drift_measurements => 5);

subtest 'a complete surfacing, messages in random order' => sub {
    my @asc = ascent_messages();
    my $desc = $E->ctd(kind => 'descent', date => 3, samples => \@DESCENT);
    my $tech = $E->technical(%TECH);
    my $r = decode([$asc[2], 2], [$tech], [$DRIFT[1]], [$asc[0]], [$desc, 3], [$tech, 2],
                   [$asc[3]], [$DRIFT[0]], [$asc[1], 4], [[0x80, @$tech]]);

    is_deeply counts_table($r), {
        technical => [1, 1, 4, 0], descent => [1, 1, 3, 0], drift => [2, 2, 2, 0], ascent => [4, 4, 8, 0],
    }, 'expected, received, copies, bad by type; the 32-byte copy counts with the others';
    line_like $r->{counts}, qr/^Missing: none$/, 'nothing missing';
    line_like $r->{counts}, qr/^Null frames: 0$/, 'null frames line';
    line_like $r->{counts}, qr/^Unknown frames: 0$/, 'unknown frames line';

    my ($a, $d) = @{ $r->{profiles} };
    is $a->{label}, 'ascent', 'ascent first';
    is_deeply $a->{samples}, [map { [map { 0 + sprintf '%.3f', $_ } @$_] } @ASCENT], 'slices merged, deepest first';
    is $d->{label}, 'descent';
    is_deeply $d->{samples}, [reverse map { [@$_] } @DESCENT], 'descent deepest first too';

    my @drift = grep { /^\d+ \d+ \d+ / } @{ $r->{extra_data} };
    is_deeply \@drift, [
        '62 12 0 1000.0 3.500 34.700', '62 12 1 1003.0 3.490 34.701', '62 12 2 998.0 3.520 34.699',
        '0 6 0 1001.0 3.470 34.710', '0 6 1 996.0 3.510 34.700',
    ], 'drift samples with day and hour, in time order across the day wrap';
    line_like $r->{extra_data}, qr/^DAY HOUR N PRES TEMP PSAL$/, 'drift column line';

    my $p = props($r);
    is $r->{properties}[0][0], 'Float type', 'float type first';
    is $p->{'Float type'}, 'PROVOR SBE STANDARD';
    is $p->{'Ascent CTD messages sent'}, 4, 'a technical field';
    is $p->{'Float clock'}, '12:05:00', 'clock';
    is $p->{'Ascent profile samples'}, 24, 'sample count';
    my @names = map { $_->{name} } grep { $_->{key} ne 'unused' } Tolvane::Provor::technical_fields();
    is scalar(grep { exists $p->{$_} } @names), scalar @names, 'every technical field is a property';
    ok !grep({ length $_->[0] > 31 } @{ $r->{properties} }), 'names fit 31 characters';

    is scalar @{ copies($r) }, 10, 'every copy listed for the data file';
    is_deeply [map { $_->{verdict} } @{ copies($r) }], [('good') x 10], 'all good';
    is_deeply [sort map { $_->{label} } @{ copies($r) }],
        [sort 'ascent 3', 'technical', 'drift 2', 'ascent 1', 'descent 1', 'technical', 'ascent 4', 'drift 1', 'ascent 2', 'technical'],
        'labels by type and place';
    is copies($r)->[9]{hex}, $E->hex_of([0x80, @$tech]), 'hex as received, 32 bytes';
    is $r->{title}{date}, '2023-11-14 22:13', 'title date from the first message';
    ok !grep({ !length } @{ $r->{counts} }, @{ $r->{extra_data} }[0 .. 2]), 'no empty count line';
};

# Drift messages whose times tie (hour 24 of one day is hour 0 of the
# next) keep the order they were received in, so that a listing decodes
# alike in every run.  Twenty such pairs: a hash's order would give each
# a coin's chance.
subtest 'tied drift times in the order received' => sub {
    my @labels;
    for my $day (1 .. 20) {
        my $r = decode([$E->technical(%TECH, drift_messages => 2)],
                       [$E->ctd(kind => 'drift', day => $day, hour => 24, samples => [[1000, 3.5, 34.7]])],
                       [$E->ctd(kind => 'drift', day => $day + 1, hour => 0, samples => [[1001, 3.4, 34.6]])]);
        push @labels, join ',', map { $_->{label} } @{ copies($r) }[1, 2];
    }
    is_deeply \@labels, [('drift 1,drift 2') x 20], 'the first received is drift 1';
};

# A counter at its maximum, 2047 dbar, may have overflowed: its pressure is
# probably bad.
subtest 'a pressure at the counter maximum' => sub {
    my $r = decode([$E->technical(%TECH, ascent_messages => 1, descent_messages => 0, drift_messages => 0)],
                   [$E->ctd(kind => 'ascent', date => 20, samples => [[2047, 3, 34.9], [1500, 3.2, 34.8], [1400, 3.3, 34.7]])]);
    my ($ascent) = grep { $_->{label} eq 'ascent' } @{ $r->{profiles} };
    Tolvane::Qc::flag_profile($ascent->{samples}, Tolvane::Limits::load(user => '/nonexistent'), 'PROVOR SBE STANDARD');
    is_deeply [ map { [ @$_[3 .. 5] ] } @{ $ascent->{samples} } ], [ [3, 1, 1], [1, 1, 1], [1, 1, 1] ],
        'PRES flagged 3, the rest good';
    line_like $r->{counts}, qr/^Possible pressure overflow \(2047 dbar\): 1 ascent sample$/, 'and said';
};

subtest 'missing messages' => sub {
    my @asc = ascent_messages();
    my $r = decode([$E->technical(%TECH)], [$asc[0]], [$asc[3]], [$asc[3]], [$DRIFT[1]]);
    is_deeply counts_table($r)->{ascent}, [4, 2, 3, 0], 'duplicates are one message';
    line_like $r->{counts}, qr/^Missing: descent 1 of 1, drift 1 of 2, ascent 2 of 4$/, 'shortfall per type';
    my @p = map { $_->[0] } @{ $r->{profiles}[0]{samples} };
    is_deeply \@p, [1000, 980, 960, 940, 920, 900, 870, 850, 830, 810, 790, 770], 'the gaps of the lost slices stay gaps';

    $r = decode([$asc[0]], [$DRIFT[0]]);
    is_deeply counts_table($r), { technical => [1, 0, 0, 0], descent => ['?', 0, 0, 0], drift => ['?', 1, 1, 0], ascent => ['?', 1, 1, 0] },
        'no technical message: only the technical message expected';
    line_like $r->{counts}, qr/^Missing: technical 1 of 1$/, 'the technical message itself missing';
    line_like $r->{counts}, qr/no technical message/, 'and why the rest is unknown';
    is props($r)->{'Technical message'}, 'not received', 'property says so';
    # What a store counts: the CTD messages that came, and the technical one missing.
    is_deeply $r->{message_counts}, { expected => 3, received => 2, good => 2, repaired => 0, missing => 1 },
        'no technical message: the messages that came are counted, the technical one missing';
    is_deeply decode([$E->technical(%TECH)], [$asc[0]], [$DRIFT[1]])->{message_counts},
        { expected => 8, received => 3, good => 3, repaired => 0, missing => 5 }, 'as announced with it';

    my @more = ascent_messages();
    $r = decode([$E->technical(%TECH, ascent_messages => 2)], map { [$_] } @more[0 .. 2]);
    line_like $r->{counts}, qr/^More ascent messages than the technical message announces: 3 of 2$/, 'more than announced';
};

subtest 'choosing copies' => sub {
    my @asc = ascent_messages();
    my @bad = @{ $asc[0] };
    $bad[12] ^= 0x10;
    # Same header, other content, a good CRC: two versions of one message.
    my $rival = $E->ctd(kind => 'ascent', date => 20, samples => [[1000, 4, 34.9], [500, 10, 35]]);
    my $r = decode([\@bad, 5], [$asc[0], 2], [$rival, 1], [\@bad, 3]);
    is_deeply counts_table($r)->{ascent}, ['?', 1, 11, 8], 'one message, eleven copies, eight bad';
    is_deeply [map { $_->{verdict} } @{ copies($r) }], ['bad CRC', 'good', 'good, not used', 'bad CRC'], 'verdicts';
    is_deeply [map { $_->[0] } @{ $r->{profiles}[0]{samples} }], [1000, 980, 960, 940, 920, 900],
        'the good copy received most often is used, the bad one never';

    $r = decode([$asc[0], 1], [$rival, 2]);
    is_deeply [map { $_->[0] } @{ $r->{profiles}[0]{samples} }], [1000, 500], 'more copies win between good versions';

    # Technical copies: the clock and the unused bits change between
    # transmissions and do not make another message.
    my @t = map { $E->technical(%TECH, clock_m => $_->[0], unused => $_->[1]) } [1, 0], [2, 0], [2, 0], [3, 7];
    my $other = $E->technical(%TECH, ascent_messages => 9);
    $r = decode([$t[0]], [$other, 3], [$t[1]], [$t[2]], [$t[3]]);
    is_deeply counts_table($r)->{technical}, [1, 2, 7, 0], 'two different technical messages';
    line_like $r->{counts}, qr/^Technical messages that differ: 2; the one received most often is used$/, 'said';
    is props($r)->{'Ascent CTD messages sent'}, 4, 'four copies across clock values beat three identical ones';
    is props($r)->{'Float clock'}, '12:02:00', 'its most frequent exact copy gives the clock';
    is_deeply [map { $_->{verdict} } @{ copies($r) }], ['good, not used', 'good, not used', 'good', 'good', 'good, not used'],
        'verdicts of the technical copies';
    is_deeply [map { $_->{label} } @{ copies($r) }], ['technical', 'technical 2', 'technical', 'technical', 'technical'], 'labels';
};

subtest 'frames that are not data' => sub {
    my $tech = $E->technical(%TECH);
    my @unknown = @$tech;
    $unknown[0] = ($unknown[0] & 0x0F) | 0x30;
    my @bad_tech = @$tech;
    $bad_tech[20] ^= 1;
    my $r = decode([[(0) x 31], 4], [\@unknown, 2], [[(0) x 31]], [$tech], [\@bad_tech, 6], [[0x11, (0) x 31]]);
    line_like $r->{counts}, qr/^Null frames: 3 \(6 copies\)$/, 'null frames with copies, 31 and 32 bytes';
    line_like $r->{counts}, qr/^Unknown frames: 1 \(2 copies\)$/, 'unknown type';
    is_deeply counts_table($r)->{technical}, [1, 1, 7, 6], 'bad copies counted under their type';
    is_deeply [map { $_->{verdict} } @{ copies($r) }], ['null', 'unknown type', 'null', 'good', 'bad CRC', 'null'], 'verdicts';
    is_deeply $r->{profiles}, [], 'no profile';

    my $s = surfacing([$tech]);
    $s->{unreadable} = 2;
    push @{ $s->{messages} }, { bytes => [1, 2, 3], copies => 1, time_text => '2023-11-14 23:00:00' };
    $r = Tolvane::Provor->decode_surfacing($s);
    line_like $r->{counts}, qr/^Unreadable messages: 3$/, 'unreadable from the reader and a short frame';

    $r = decode();
    line_like $r->{counts}, qr/^No message in this surfacing$/, 'a pass without messages';
    is $r->{title}{date}, '2023-11-14 22:13', 'title date from the pass';

    $r = decode([$E->technical(clock_h => 7, battery => 3)]);
    line_like $r->{counts}, qr/surface test message/, 'surface test message in the counts';
    is props($r)->{'Technical message'}, 'surface test message', 'and in the properties';
    line_like $r->{counts}, qr/^Missing: none$/, 'a test message announces no CTD message';
    my $test = surfacing([$E->technical(clock_h => 22, clock_m => 13, battery => 3)]);
    $r = Tolvane::Provor->decode_surfacing($test);
    Tolvane::Health::check('PROVOR SBE STANDARD', $test, $r, Tolvane::Limits::load(user => '/nonexistent'));
    is_deeply [ map { $_->[1] } grep { $_->[0] eq 'Warning' } @{ $r->{properties} } ],
        [ 'this is a test transmission: the float is in its prelude and has not begun profiling' ],
        'its one warning: no profile is missing from a test transmission';
};

subtest 'nothing passes: APEX cross-check' => sub {
    srand 7;
    my @junk = map { [[map { int rand 256 } 1 .. 31]] } 1 .. 6;
    my $r = decode(@junk);
    line_like $r->{counts}, qr/^No message passes the PROVOR CRC check$/, 'said';
    ok !grep({ /APEX/ } @{ $r->{counts} }), 'random bytes do not look like APEX';
    is_deeply [map { $_->{verdict} } @{ copies($r) }], [map { Tolvane::Provor::kind($_->[0]) ? 'bad CRC' : 'unknown type' } @junk],
        'each frame judged';

    # The hint comes from the driver, which knows the other float types.
    my @apex = map { my $b = [@{ $_->[0] }]; $b->[0] = Tolvane::Apex::crc($b); [$b] } @junk[0 .. 3];
    $r = Tolvane::Decoder::decode_surfacing('Tolvane::Provor', surfacing(@apex[0 .. 3], @junk[4, 5]));
    line_like $r->{counts}, qr/^These look like APEX messages \(4 of 6 pass the APEX check\)$/, 'APEX frames recognised';
    like $r->{counts}[1], qr/^These look like APEX/, 'right after the first line';
};

subtest 'random frames with good CRCs' => sub {
    # Garbage that passes the CRC reaches every decoding path.
    srand 11;
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    my ($died, $bad_lines) = (0, 0);
    for my $round (1 .. 200) {
        my @m = map {
            my $f = [map { int rand 256 } 1 .. 31];
            $f->[0] = ($f->[0] & 0x0F) | ((0, 4, 5, 6, 3)[rand 5] << 4);
            $E->set_crc($f);
            unshift @$f, int rand 256 if rand() < 0.2;
            [$f, 1 + int rand 3]
        } 1 .. 1 + int rand 12;
        my $r = eval { decode(@m) } or do { $died++; next };
        $bad_lines += grep { !defined || !length || /\n/ } @{ $r->{counts} }, map { @$_ } @{ $r->{properties} };
        $bad_lines += grep { !defined || /\n/ } @{ $r->{extra_data} };
    }
    is $died, 0, 'never dies';
    is $bad_lines, 0, 'no empty summary line, no line break inside a line';
    is_deeply \@warnings, [], 'no warnings';
};

subtest 'copies read from a listing decode as the same bytes handed over without their hex' => sub {
    # The listing reader's copies carry their hex and are not checked
    # again; bytes from elsewhere are.  Both must give the same result.
    require Tolvane::Listing;
    srand 12;
    for my $round (1 .. 40) {
        my @frames = map {
            my $f = [map { int rand 256 } 1 .. 31];
            $f->[0] = ($f->[0] & 0x0F) | ((0, 4, 5, 6, 3)[rand 5] << 4);
            $E->set_crc($f);
            $f = [(0) x 31] if rand() < 0.1;
            $f
        } 1 .. 2 + int rand 6;
        my @m;
        for my $i (0 .. 11) {
            my $b = [@{ $frames[rand @frames] }];
            $b->[3 + rand 27] ^= 0x10 if rand() < 0.2;
            unshift @$b, int rand 256 if rand() < 0.2;
            push @m, [sprintf('2023-11-14 22:%02d:00', 13 + $i), 1 + int rand 3, $b];
        }
        my $text = $E->listing({ id => '123456', sat => 'M', class => '2', time => '2023-11-14 22:13:20',
                                 lat => -40, lon => 20, messages => \@m });
        $text =~ s/\b([0-9A-F]{2})\b/\L$1/g if $round % 3 == 0;    # lower-case hex
        my $s = Tolvane::Listing::floats(Tolvane::Listing::parse($text))->[0]{surfacings}[0];
        my $plain = { %$s, messages => [map { my %c = %$_; delete $c{hex}; \%c } @{ $s->{messages} }] };
        my ($r, $q) = map { Tolvane::Provor->decode_surfacing($_) } $s, $plain;
        $_->{messages} = copies($_) for $r, $q;
        is_deeply $r, $q, "round $round" or last;
    }
};

done_testing;
