use v5.36;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/../lib", "$FindBin::Bin/lib";
use Tolvane::Decoder;
use Tolvane::Health;
use Tolvane::Limits;
use Tolvane::Qc;
use Tolvane::Listing;
use Tolvane::TestKit qw(v1_message1 v2_message1 message2 profile_messages test_message1 listing_text
    summary_sections suggested_type read_summary scratch_dir xml_problem run_script slurp);

my $LIMITS = Tolvane::Limits::load(user => '/nonexistent/tolvane-limits.txt');
is_deeply $LIMITS->{problems}, [], 'the limits table reads cleanly';

# The warnings Health gives a result that holds these properties alone.
sub warnings_for ($caption, @props) {
    my $r = { properties => [ map { [@$_] } @props ], counts => [], profiles => [] };
    Tolvane::Health::check($caption, { messages => [], passes => [] }, $r, $LIMITS);
    return map { $_->[1] } grep { $_->[0] eq 'Warning' } @{ $r->{properties} };
}

subtest 'engineering values around each limit' => sub {
    my @cases = (    # type, property, just inside, just outside, the warning
        [ 'APEX V1', 'Quiescent voltage at park end', '10.0 V', '9.9 V',
          qr/^quiescent voltage 9\.9 V at park end is below 10\.0 V: the battery may be failing$/ ],
        [ 'APEX V2', 'Quiescent voltage at park end', '16.5 V', '16.6 V', qr/is above 16\.5 V/ ],
        [ 'APEX V1', 'Voltage at pump start', '8.0 V', '7.9 V', qr/^voltage 7\.9 V at pump start is below 8\.0 V/ ],
        [ 'APEX V1', 'Quiescent current at park end', '100.0 mA', '100.1 mA', qr/is above 100 mA/ ],
        [ 'APEX V2', 'Current during CTD sample', '200.0 mA', '200.1 mA', qr/CTD sample is above 200 mA/ ],
        [ 'APEX V1', 'Current at pump start', '700.0 mA', '700.1 mA', qr/pump strains/ ],
        [ 'APEX V2', 'Air-pump current', '700.0 mA', '700.1 mA', qr/air pump strains/ ],
        [ 'APEX V1', 'Vacuum at park end', '-3.0 inHg', '-2.9 inHg', qr/is above -3\.0 inHg: the hull may be leaking$/ ],
        [ 'APEX V2', 'Vacuum', '-3.0 inHg', '-2.9 inHg', qr/^vacuum -2\.9 inHg is above -3\.0 inHg/ ],
        [ 'APEX V1', 'Surface pressure', '5.0 dbar', '5.1 dbar', qr/^surface pressure 5\.1 dbar is above 5\.0 dbar/ ],
        [ 'APEX V2', 'Surface pressure', '-5.0 dbar', '-5.1 dbar', qr/is below -5\.0 dbar/ ],
        [ 'APEX V1', 'Deep-descent piston position', '2 counts', '1 counts', qr/end of its travel/ ],
        [ 'APEX V2', 'Surface piston position', '253 counts', '254 counts', qr/is above 253 counts/ ],
        [ 'APEX V1', 'Pump time', '3600 s', '3601 s', qr/^pump time 3601 s is above 3600 s/ ],
        [ 'APEX V2', 'TPI', '0 min', '-1 min', qr/^TPI -1 min is below 0 min/ ],
        [ 'APEX V1', 'Quiescent battery voltage', '10.0 V', '9.9 V', qr/battery may be failing/ ],
        [ 'PROVOR SBE STANDARD', 'Battery, pump on at max P', '8.0 V', '7.9 V', qr/^battery voltage 7\.9 V with the pump on/ ],
        [ 'PROVOR SBE STANDARD', 'Surface pressure offset', '5 dbar', '6 dbar', qr/^surface pressure offset 6 dbar is above 5 dbar/ ],
        [ 'PROVOR SBE STANDARD', 'Surface pressure offset', '-5 dbar', '-6 dbar', qr/is below -5 dbar/ ],
        [ 'PROVOR SBE STANDARD', 'Valve actions, descent to park', '14', '15', qr/^15 valve actions in the descent to park is above 14/ ],
        [ 'PROVOR SBE STANDARD', 'Pump actions, to profile', '14', '15', qr/pump acted very often/ ],
        [ 'PROVOR SBE STANDARD', 'Pump actions in ascent', '30', '31', qr/in the ascent is above 30/ ],
        [ 'PROVOR SBE STANDARD', 'Surface valve actions', '100', '101', qr/at the surface is above 100/ ],
        [ 'PROVOR SBE STANDARD', 'End of ascent', '23:54', '24:00 (past midnight)', qr/^end of ascent 24:00 is not below 24 h/ ],
        [ 'PROVOR SBE STANDARD', 'Internal pressure', '801-825 mbar (code 4)', '826-850 mbar (code 5)',
          qr/^internal pressure code 5 \(826-850 mbar\) is above 4: above 825 mbar inside, the hull may be leaking$/ ],
    );
    for my $c (@cases) {
        my ($type, $name, $inside, $outside, $want) = @$c;
        is_deeply [ warnings_for($type, [ $name, $inside ]) ], [], "$type $name $inside: no warning";
        my @w = warnings_for($type, [ $name, $outside ]);
        ok @w == 1 && $w[0] =~ $want, "$type $name $outside: warned" or diag explain \@w;
    }

    my @apex = ([ 'Quiescent voltage at park end', '14.9 V' ], [ 'Voltage at pump start', '13.0 V' ],
                [ 'Surface piston position', '200 counts' ], [ 'Park-end piston position', '66 counts' ]);
    is_deeply [ warnings_for('APEX V1', @apex) ], [], 'a drop of 1.9 V and an extended piston are well';
    my @w = warnings_for('APEX V1', [ 'Quiescent voltage at park end', '14.9 V' ], [ 'Voltage at pump start', '12.8 V' ]);
    ok @w == 1 && $w[0] =~ /^the battery voltage drops 2\.1 V from rest to its lowest under load is above 2\.0 V/,
        'a drop of 2.1 V is warned' or diag explain \@w;
};

subtest 'a user copy of the limits' => sub {
    my $dir = scratch_dir();
    open my $fh, '>', "$dir/tolvane-limits.txt" or die;
    print {$fh} "# mine\nAPEX quiescent_voltage >= 12.5 V my pack is older | judgement: mine\nAPEX nonsense\n";
    close $fh;
    my $l = Tolvane::Limits::load(user => "$dir/tolvane-limits.txt");
    my ($r) = grep { $_->{op} eq '>=' } Tolvane::Limits::rules($l, 'APEX V2', 'quiescent_voltage');
    is $r->{value}, '12.5', 'its line replaces the default';
    ok scalar(Tolvane::Limits::rules($l, 'APEX V2', 'pump_time')), 'the other defaults stay';
    is_deeply $l->{problems}, [ "$dir/tolvane-limits.txt line 3 is not a limit (TYPE KEY OP VALUE UNIT MEANING | SOURCE)" ],
        'a line that is no limit is named';
    is Tolvane::Limits::setting($l, 'PROVOR SBE STANDARD', 'qc_spike_deep_from'), 500, 'settings are read';
    open my $in, '<', Tolvane::Limits::default_file() or die;
    my @lines = grep { !/^\s*(?:#|$)/ } <$in>;
    is_deeply [ grep { !/\S \| (?:judgement|physical|Argo QC manual)/ } @lines ], [], 'every default limit says its source';
};

subtest 'the working directory\'s copy, through the script' => sub {
    my $dir = scratch_dir();
    open my $fh, '>', "$dir/tolvane-limits.txt" or die;
    print {$fh} "APEX quiescent_voltage >= 15.0 V my floats run on fresh packs | judgement: mine\n";
    close $fh;
    my @m = (v1_message1(len => 0), message2(epoch => Tolvane::Listing::epoch('2009-10-31', '17:00:00')));
    open $fh, '>', "$dir/temp.txt" or die;
    print {$fh} listing_text({ id => '18862', sat => 'M', class => '2', time => '2009-10-31 17:08:17', lat => -68.57,
        lon => 77.96, messages => [ map { [ "2009-10-31 17:0$_:00", 1, $m[$_] ] } 0, 1 ] });
    close $fh;
    my ($rc, $err) = run_script($dir, 'APEXreader-v1.pl', 'temp.txt');
    is $rc, 0, 'exit 0';
    is read_summary(slurp("$dir/summary.txt"))->{properties}[0],
        'Warning                        : quiescent voltage 14.9 V at park end is below 15.0 V: my floats run on fresh packs',
        'its limit is used';
};

# A surfacing of one float through the real driver: the summary and files.
sub run_listing ($plugin, @msgs) {
    my $day = '2009-10-31';
    my $text = listing_text({ id => '18862', sat => 'M', class => '2', time => "$day 17:08:17", lat => -68.570, lon => 77.964,
        messages => [ map { [ sprintf("$day 17:%02d:00", $_), 2, $msgs[$_] ] } 0 .. $#msgs ] });
    return { map { @$_ } @{ Tolvane::Decoder::decode_text($plugin, $text) } };
}

my @samples = map { [ 2 + $_ / 4, 34.7 - $_ / 50, 1800 - 200 * $_ ] } 0 .. 7;
my $epoch = Tolvane::Listing::epoch('2009-10-31', '17:00:00');

subtest 'APEX V1 and V2 decoded with the wrong layout' => sub {
    my %msgs = (V1 => [ v1_message1(len => 8), message2(epoch => $epoch), profile_messages('V1', samples => \@samples) ],
                V2 => [ v2_message1(len => 8), message2(epoch => $epoch), profile_messages('V2', samples => \@samples) ]);
    for my $c ([ 'V1', 'V1', undef ], [ 'V2', 'V2', undef ], [ 'V1', 'V2', 'APEX V1' ], [ 'V2', 'V1', 'APEX V2' ]) {
        my ($sent, $read, $want) = @$c;
        my $files = run_listing("Tolvane::Apex$read", @{ $msgs{$sent} });
        my $summary = $files->{'summary.txt'};
        my $s = read_summary($summary);
        is suggested_type($summary), $want, "$sent read as $read: suggested " . ($want // 'nothing');
        ok eval { summary_sections($summary) }, 'four sections as before' or diag $@;
        my @props = @{ $s->{properties} };
        unless ($want) {
            is_deeply [ grep { /Warning|implausible/ } @props ], [], 'the right layout: no warning, nothing implausible';
            next;
        }
        ok scalar(grep { /^These look like \Q$want\E messages: message 1 has 0 implausible values as \Q$want\E, \d+ as APEX $read$/ }
                       @{ $s->{counts} }), 'Message Counts gives the hint' or diag explain $s->{counts};
        like $props[0], qr/^Warning {24}: \d+ values are implausible for APEX $read \(.*\): these look like \Q$want\E messages$/,
            'the first property says so';
        ok !grep({ /battery may be failing|strains|leaking/ } @props), 'no engineering warning from misread values';
        # Every field of message 1 that the layouts read differently is marked.
        my %true = map { $_->[0] => $_->[1] } Tolvane::Apex::message1_properties($sent, $msgs{$sent}[0]);
        my %misread = map { $_->[0] => $_->[1] } Tolvane::Apex::message1_properties($read, $msgs{$sent}[0]);
        my @facts = grep { my ($n, $v) = /^(.+?)\s*: (.*)$/; exists $misread{$n} && ($true{$n} // '') ne $misread{$n}
                           && $v !~ / \(implausible\)$/ } @props;
        is_deeply \@facts, [], 'no misread value is shown as a fact';
    }

    # Float IDs and profile numbers that spell a known firmware date with the
    # test bit: with their profile messages they are data, and the layout
    # that fits them is told by their values, not by that date.
    my @lookalikes = (    # sent, read, float ID, profile, byte with the test bit, firmware it spells
        [ 'V2', 'V1', 0x0626, 0x08, current_p => 0x25, '062608' ],
        [ 'V1', 'V2', 0x0714, 0x12, vacuum => 0x30, '071412' ],
        [ 'V1', 'V2', 0x0618, 0x10, vacuum => 0x30, '061810' ],
    );
    for my $c (@lookalikes) {
        my ($sent, $read, $id, $prof, $field, $byte, $fw) = @$c;
        my $message1 = $sent eq 'V1' ? \&v1_message1 : \&v2_message1;
        my $m1 = $message1->(len => 8, float_id => $id, profile => $prof, $field => $byte, surface_p => 0);
        ok Tolvane::Apex::is_test_message1($m1), "float $id reads like firmware $fw";
        my $summary = run_listing("Tolvane::Apex$read", $m1, message2(epoch => $epoch),
                                  profile_messages($sent, samples => \@samples))->{'summary.txt'};
        is suggested_type($summary), "APEX $sent", "float $id, $sent read as $read: suggested APEX $sent";
        ok !grep({ /strains|battery may|leaking/ } @{ read_summary($summary)->{properties} }),
            "float $id: no engineering warning from misread values";
    }

    # The PROVOR decoder names the APEX layout that fits, the APEX ones PROVOR.
    my $files = run_listing('Tolvane::Provor', @{ $msgs{V2} });
    is suggested_type($files->{'summary.txt'}), 'APEX V2', 'APEX V2 messages to the PROVOR decoder';
    $files = run_listing('Tolvane::Provor', test_message1(firmware => '062608'));
    is suggested_type($files->{'summary.txt'}), 'APEX V1', 'a V1 test message to the PROVOR decoder: by its firmware';
    $files = run_listing('Tolvane::ApexV1', test_message1(firmware => '071412'));
    is suggested_type($files->{'summary.txt'}), 'APEX V2', 'a V2 firmware date read as V1';
    like read_summary($files->{'summary.txt'})->{properties}[0],
        qr/^Warning {24}: this is a test transmission: the float is in its prelude/, 'and the prelude is said';
};

subtest 'one suggested line, before the first section, for several floats' => sub {
    my @m = (v1_message1(len => 0), message2(epoch => $epoch));
    my $text = join '', map { listing_text({ id => $_, sat => 'M', class => '2', time => '2009-10-31 17:08:17',
        lat => -68.57, lon => 77.96, messages => [ map { [ "2009-10-31 17:0$_:00", 1, $m[$_] ] } 0, 1 ] }) } '11111', '22222';
    my %files = map { @$_ } @{ Tolvane::Decoder::decode_text('Tolvane::ApexV2', $text) };
    my @lines = split /\n/, $files{'summary.txt'};
    is $lines[0], 'Suggested float type: APEX V1';
    is scalar(grep { /^Suggested/ } @lines), 1, 'once';
    is $lines[1], 'Position Information Summary';

    # A listing whose first float is of the type chosen: no offer to decode
    # the whole listing as another type; the later float's counts say it.
    my @v2 = (v2_message1(len => 0), message2(epoch => $epoch));
    $text = join '', map { my ($id, $m) = @$_; listing_text({ id => $id, sat => 'M', class => '2', time => '2009-10-31 17:08:17',
        lat => -68.57, lon => 77.96, messages => [ map { [ "2009-10-31 17:0$_:00", 1, $m->[$_] ] } 0, 1 ] }) }
        [ '11111', \@v2 ], [ '22222', \@m ];
    %files = map { @$_ } @{ Tolvane::Decoder::decode_text('Tolvane::ApexV2', $text) };
    is suggested_type($files{'summary.txt'}), undef, 'a later float of another type: no suggested line';
    ok scalar(grep { /^These look like APEX V1 messages/ } @{ read_summary($files{'summary.txt'})->{counts} }),
        'but its counts say so';
};

subtest 'quality control tests, each tripped and not' => sub {
    my $flags = sub (@samples) {
        Tolvane::Qc::flag_profile(\@samples, $LIMITS, 'APEX V1');
        return [ map { [ @$_[ 3 .. 5 ] ] } @samples ];
    };
    # Samples deepest first, as the decoders keep them.
    my @calm = ([ 1000, 4.0, 34.9 ], [ 600, 6.0, 34.8 ], [ 300, 9.0, 34.7 ], [ 100, 12.0, 34.6 ]);
    is_deeply $flags->(map { [@$_] } @calm), [ ([ 1, 1, 1 ]) x 4 ], 'a calm profile is good';

    # Pressures decrease upwards here, so that only the range test speaks.
    is_deeply $flags->([ -2.3, 5, 35 ], [ -2.4, 6, 35.1 ], [ -5.0, 7, 35.2 ], [ -5.1, 8, 35.3 ]),
        [ [ 1, 1, 1 ], [ 3, 1, 1 ], [ 3, 1, 1 ], [ 4, 4, 4 ] ],
        'global range, pressure: -2.4 and -5 probably bad, -5.1 bad with T and S';
    is_deeply $flags->([ 30, 40.0, 41.0 ], [ 20, 40.1, 41.1 ], [ 10, -2.5, 2.0 ], [ 5, -2.6, 1.9 ]),
        [ [ 1, 1, 1 ], [ 1, 4, 4 ], [ 1, 1, 1 ], [ 1, 4, 4 ] ], 'global range, temperature and salinity';
    is_deeply $flags->([ 300, 5, 35 ], [ 200, 6, 35.1 ], [ 200, 7, 35.2 ], [ 100, 8, 35.3 ]),
        [ [ 1, 1, 1 ], [ 4, 4, 4 ], [ 1, 1, 1 ], [ 1, 1, 1 ] ], 'pressure increasing: the deeper of two equal pressures is bad';
    is_deeply $flags->([ 300, 5, 35 ], [ 350, 6, 35.1 ], [ 100, 8, 35.3 ]),
        [ [ 4, 4, 4 ], [ 1, 1, 1 ], [ 1, 1, 1 ] ], 'pressure increasing: 300 dbar sampled below 350 dbar is bad';
    is_deeply $flags->([ 300, 5, 35 ], [ 100, 11, 35.1 ], [ 50, 5, 35.2 ]),
        [ [ 1, 1, 1 ], [ 1, 1, 1 ], [ 1, 1, 1 ] ], 'spike: 6.0 degC above 500 dbar is within';
    is_deeply $flags->([ 300, 5, 35 ], [ 100, 11.1, 36.0 ], [ 50, 5, 35 ]),
        [ [ 1, 1, 1 ], [ 1, 4, 4 ], [ 1, 1, 1 ] ], 'spike: 6.1 degC and 1.0 PSU above 500 dbar are bad';
    is_deeply $flags->([ 1500, 3, 34.9 ], [ 1000, 5.1, 34.9 ], [ 600, 3, 34.9 ], [ 400, 3, 35.1 ])->[1],
        [ 1, 4, 1 ], 'spike: 2.1 degC deeper than 500 dbar is bad';
    # A test value exactly at its limit is within, whatever binary sums make
    # of the figures (8.002 - 2.002 is 6.000000000000001); a thousandth
    # more is out.  [ what, pressure of the middle sample, value above, its value, value below, its flag ]
    for my $c ([ 'TEMP, 6.0 above 500 dbar', 200, 2.002, 8.002, 2.002, 1 ], [ 'TEMP, 6.001', 200, 2.002, 8.003, 2.002, 4 ],
               [ 'TEMP, 2.0 at 500 dbar', 500, 3.1, 5.1, 3.1, 1 ], [ 'TEMP, 2.001 at 500 dbar', 500, 3.1, 5.101, 3.1, 4 ],
               [ 'PSAL, 0.9 above 500 dbar', 499.9, 34.1, 35.0, 34.1, 1 ], [ 'PSAL, 0.901', 499.9, 34.1, 35.001, 34.1, 4 ],
               [ 'PSAL, 0.3 at 500 dbar', 500, 34.8, 35.1, 34.8, 1 ], [ 'PSAL, 0.301', 500, 34.8, 35.101, 34.8, 4 ]) {
        my ($what, $p, @v) = @$c;
        my $want = pop @v;
        my $i = $what =~ /^TEMP/ ? 1 : 2;
        my @s = map { my $s = [ $p + 10 * $_, 3.3, 34.5 ]; $s->[$i] = $v[ 1 - $_ ]; $s } 1, 0, -1;
        is $flags->(@s)->[1][$i], $want, "spike: $what";
    }
    is_deeply $flags->([ 300, 5, 35 ], [ 200, 5, 35.1 ], [ 100, 5, 35.2 ]),
        [ [ 1, 4, 1 ], [ 1, 4, 1 ], [ 1, 4, 1 ] ], 'stuck value: three equal temperatures';
    is_deeply $flags->([ 300, 5, 35 ], [ 200, 5, 35.1 ]), [ [ 1, 1, 1 ], [ 1, 1, 1 ] ], 'stuck value: two samples are not tested';
    is_deeply $flags->([ 300, undef, 35 ], [ undef, 5, 35.1 ]), [ [ 1, 9, 1 ], [ 9, 1, 1 ] ], 'missing is 9';

    # Through the driver: a flagged sample is named in a warning.
    my @spiky = @samples;
    $spiky[4] = [ 12.0, 34.62, 1000 ];
    my $files = run_listing('Tolvane::ApexV1', v1_message1(len => 8), message2(epoch => $epoch),
                            profile_messages('V1', samples => \@spiky));
    my @w = grep { /^Warning/ } @{ read_summary($files->{'summary.txt'})->{properties} };
    is_deeply \@w, [ 'Warning                        : ascent sample 5 (1000.0 dbar): TEMP 12.000 degC flagged 4 (bad) '
                    . 'by the spike test: TEMP spike of 8.750 degC is above 2.0 degC' ],
        'the spike is named' or diag explain \@w;
    like $files->{'18862-data.txt'}, qr/^1000\.0 12\.000 34\.620 1 4 1$/m, 'and flagged in the data file';

    # A stuck sensor's value is said with its unit.
    my @stuck = map { [ 3.5, $samples[$_][1], $samples[$_][2] ] } 0 .. 7;
    $files = run_listing('Tolvane::ApexV1', v1_message1(len => 8), message2(epoch => $epoch),
                         profile_messages('V1', samples => \@stuck));
    my ($stuck) = grep { /stuck value/ } @{ read_summary($files->{'summary.txt'})->{properties} };
    like $stuck, qr/: every TEMP of the ascent profile is 3\.500 degC \(8 samples\): flagged 4 \(bad\)/, 'a stuck value with its unit';
};

# A data manager reads the flags in any of the three files: they must say the same.
subtest 'the data file, the JSON and the graph agree on each flag' => sub {
    require JSON::PP;
    # Deepest first: a good sample, a spike, a pressure of -2.4 dbar (3), one of -5.1 (4).
    my @prof = ([ 3.0, 34.6, 1800 ], [ 3.2, 34.62, 1500 ], [ 12.0, 34.64, 1000 ], [ 3.6, 34.66, 500 ],
                [ 3.8, 34.68, 100 ], [ 4.0, 34.7, 50 ], [ 4.2, 34.72, -2.4 ], [ 4.4, 34.74, -5.1 ]);
    my @msgs = (v1_message1(len => 8), message2(epoch => $epoch), profile_messages('V1', samples => \@prof));
    # The second fix, 55 km from the first in ten minutes, is the one flagged.
    my $text = listing_text(
        { id => '18862', sat => 'M', class => '2', time => '2009-10-31 17:08:17', lat => -68.570, lon => 77.964,
          messages => [ map { [ sprintf('2009-10-31 17:%02d:00', $_), 2, $msgs[$_] ] } 0 .. $#msgs ] },
        { id => '18862', sat => 'N', class => 'B', time => '2009-10-31 17:18:17', lat => -68.070, lon => 77.964, messages => [] },
        { id => '18862', sat => 'N', class => '1', time => '2009-10-31 17:48:17', lat => -68.572, lon => 77.960, messages => [] });
    my %files = map { @$_ } @{ Tolvane::Decoder::decode_text('Tolvane::ApexV1', $text) };
    my ($block) = $files{'18862-data.txt'} =~ /^PRES TEMP PSAL PRES_QC TEMP_QC PSAL_QC\n((?:.+\n)*)/m;
    my @data = map { [ (split ' ')[ 3 .. 5 ] ] } split /\n/, $block;
    my $json = JSON::PP::decode_json($files{'18862.json'})->{surfacings}[0];
    my @want = ([ 1, 1, 1 ], [ 1, 1, 1 ], [ 1, 4, 1 ], [ 1, 1, 1 ], [ 1, 1, 1 ], [ 1, 1, 1 ], [ 3, 1, 1 ], [ 4, 4, 4 ]);
    is_deeply \@data, \@want, 'the data file flags the spike and both pressures';
    is_deeply $json->{profiles}[0]{qc}, \@want, 'so does the JSON';
    my $svg = $files{'18862.svg'};
    # Marked: the spike's temperature, -2.4 dbar and -5.1 dbar on both lines.
    is_deeply [ map { my $c = $_; scalar(() = $svg =~ /<circle [^>]*r="5" fill="#FFFFFF" stroke="$c"/g) } '#C0392B', '#1F5FBF' ],
        [ 3, 2 ], 'the graph marks each flagged value';

    my @passes = $files{'18862-data.txt'} =~ /^2009-10-31 (\d\d:\d\d:\d\d) [MN] +\S+ +\S+ +\S+ +(\d)$/mg;
    is_deeply \@passes, [ '17:08:17', 1, '17:18:17', 4, '17:48:17', 1 ], 'the data file flags the stray fix';
    is_deeply [ map { $_->{qc} } @{ $json->{fixes} } ], [ 1, 4, 1 ], 'so does the JSON';
    is scalar(() = $svg =~ /<circle cx="[\d.]+" cy="[\d.]+" r="4" fill="#FFFFFF" stroke="#2E7D32"/g), 2,
        'the graph draws it hollow (and the legend says what that means)';
};

subtest 'the graph breaks where samples were lost' => sub {
    my @fifteen = map { [ 4 + $_ / 10, 34.5 + $_ / 100, 1500 - 100 * $_ ] } 0 .. 14;
    my @prof = profile_messages('V1', samples => \@fifteen, profile_start => [ 3.9, 34.5, 1510 ]);
    my $files = run_listing('Tolvane::ApexV1', v1_message1(len => 15), message2(epoch => $epoch), @prof[ 0, 2, 3 ]);
    my $svg = $files->{'18862.svg'};
    is xml_problem($svg), undef, 'well-formed';
    # Message 4 holds samples 2 to 7: the temperature line is two pieces, 2 and 7 points.
    my @t = map { [ split / / ] } $svg =~ /<polyline points="([^"]*)" fill="none" stroke="#C0392B"/g;
    is_deeply [ map { scalar @$_ } @t ], [ 2, 7 ], 'the temperature line breaks at the gap';
    my ($last_before) = $t[0][-1] =~ /,([\d.]+)$/;
    my ($first_after) = $t[1][0] =~ /,([\d.]+)$/;
    ok $last_before > $first_after, 'the pieces lie on either side of it (pressure downwards)';
    like $svg, qr{>6 samples lost: message 4 missing</text>}, 'the gap is labelled';
    like $svg, qr/<title>[^<]*2009-10-31 17:00 UTC<\/title>/, 'the title says UTC';
    my @w = grep { /^Warning/ } @{ read_summary($files->{'summary.txt'})->{properties} };
    is_deeply \@w, [ 'Warning                        : message 4 missing: 6 profile samples lost' ], 'the warning counts them';
    like $files->{'18862-data.txt'}, qr/^Lost before sample 3: 6 samples \(message 4 missing\)$/m, 'the data file says where';

    # A bad sample leaves the line and is marked.
    my @bad = @fifteen[ 0 .. 4 ];
    $bad[2] = [ 45.0, 34.72, 1300 ];
    $files = run_listing('Tolvane::ApexV1', v1_message1(len => 5), message2(epoch => $epoch), profile_messages('V1', samples => \@bad));
    $svg = $files->{'18862.svg'};
    is_deeply [ map { scalar split / / } $svg =~ /<polyline points="([^"]*)" fill="none" stroke="#C0392B"/g ], [ 2, 2 ],
        'the line breaks round a bad temperature';
    is scalar(() = $svg =~ /<circle [^>]*stroke="#C0392B"/g), 1, 'which is drawn as a marked point';
};

subtest 'data file headers name their columns' => sub {
    my @prof = profile_messages('V1', samples => \@samples);
    my @bad = @{ $prof[0] };
    $bad[7] ^= 0x40;
    my $apex = run_listing('Tolvane::ApexV1', v1_message1(len => 8), message2(epoch => $epoch), \@bad, @prof)->{'18862-data.txt'};
    require Tolvane::Provor::Encoder;
    my $E = 'Tolvane::Provor::Encoder';
    my @tech = @{ $E->technical(ascent_messages => 1, drift_messages => 1, clock_h => 17) };
    $tech[20] ^= 0x01;    # a bad copy too
    my $provor = run_listing('Tolvane::Provor', $E->technical(ascent_messages => 1, drift_messages => 1, clock_h => 17), \@tech,
        $E->ctd(kind => 'ascent', date => 3, samples => [ [ 1500, 3, 34.9 ], [ 1475, 3.1, 34.9 ] ]),
        $E->ctd(kind => 'drift', day => 7, hour => 18, samples => [ [ 1000, 3.9, 34.75 ] ]))->{'18862-data.txt'};
    for my $c ([ 'APEX', $apex, [ 'Date_UTC', 'Date_UTC', 'PRES' ] ], [ 'PROVOR', $provor, [ 'Date_UTC', 'Date_UTC', 'PRES', 'DAY' ] ]) {
        my ($type, $data, $want) = @$c;
        my @blocks;    # [ header, rows ]
        my $cur;
        for my $line (split /\n/, $data) {
            if ($line =~ /^(?:Date_UTC|PRES |DAY )/) { push @blocks, $cur = [ $line, [] ]; next }
            if ($line eq '') { undef $cur; next }
            push @{ $cur->[1] }, $line if $cur;
        }
        is_deeply [ map { (split ' ', $_->[0])[0] } @blocks ], $want, "$type: passes, messages, profile and more";
        for my $b (@blocks) {
            my $n = my @titles = split ' ', $b->[0];
            my @off = grep { my @words = split ' ', $_; @words != $n } @{ $b->[1] };
            ok @{ $b->[1] } && !@off, "$type, $n columns: $b->[0]" or diag explain \@off;
        }
    }
};

subtest 'one of a thing is said in the singular' => sub {
    my $run = sub ($len, @msgs) {
        my $files = run_listing('Tolvane::ApexV1', v1_message1(len => $len), message2(epoch => $epoch), @msgs);
        my $p = read_summary($files->{'summary.txt'})->{properties};
        return ($files->{'18862-data.txt'}, [ map { s/^Warning +: //r } grep { /^Warning/ } @$p ],
                { map { /^(.*?) +: (.*)$/ } @$p });
    };
    # LEN 3: the third sample runs on into message 4, which is missing.
    my ($data) = $run->(3, (profile_messages('V1', samples => [ @samples[ 0 .. 2 ] ]))[0]);
    like $data, qr/^Profile ascent: 2 samples\nLost before sample 3: 1 sample \(message 4 missing\)$/m, 'one sample lost';
    ($data) = $run->(1, profile_messages('V1', samples => [ $samples[0] ]));
    like $data, qr/^Profile ascent: 1 sample$/m, 'a profile of one sample';
    my ($w, $p);
    (undef, $w, $p) = $run->(1, profile_messages('V1', samples => [ [ \0xFFFF, \0xFFFF, \0xFFFF ] ]));
    is $p->{'Profile samples decoded'}, '0, 1 gap', 'one gap';
    is_deeply $w, [ "the profile's one sample is empty (all its values missing): the CTD sent none" ], 'and the warning';
    # Eleven samples too warm: ten are named, and one more.
    (undef, $w) = $run->(11, profile_messages('V1', samples => [ map { [ 45 + $_ / 10, 34.7, 1800 - 100 * $_ ] } 0 .. 10 ]));
    is scalar(grep { /^ascent sample \d+ / } @$w), 10, 'ten samples named, then the rest counted';
    is $w->[-1], '1 more ascent sample is flagged 3 or 4: its flags are in the data file', 'the rest';
};

subtest 'PROVOR: what missing CTD messages cost' => sub {
    my @cases = (    # missing line, ascent slices sent, received, drift measurements, received, warning
        [ 'ascent 1 of 4', 40, 34, 19, 19, 'CTD messages missing (ascent 1 of 4): 6 profile samples lost' ],
        [ 'drift 2 of 3', 40, 40, 19, 7, 'CTD messages missing (drift 2 of 3): no profile sample lost, 12 drift samples lost' ],
        [ 'drift 3 of 3, ascent 13 of 14', 92, 6, 19, 0,
          'CTD messages missing (drift 3 of 3, ascent 13 of 14): 86 profile samples lost, 19 drift samples lost' ],
        [ 'drift 1 of 3', 0, 0, 19, 14, 'CTD messages missing (drift 1 of 3): 5 drift samples lost' ],
    );
    for my $c (@cases) {
        my ($missing, $slices, $got, $measured, $drift, $want) = @$c;
        my $r = { counts => [ "Missing: $missing" ], profiles => [],
                  properties => [ [ 'Float type', 'PROVOR SBE STANDARD' ],
                                  [ 'Descent slices, shallow zone', 0 ], [ 'Descent slices, deep zone', 0 ],
                                  [ 'Ascent slices, shallow zone', $slices ], [ 'Ascent slices, deep zone', 0 ],
                                  [ 'CTD measurements in drift', $measured ],
                                  [ 'Ascent profile samples', $got ], [ 'Descent profile samples', 0 ], [ 'Drift samples', $drift ] ] };
        Tolvane::Health::check('PROVOR SBE STANDARD', { messages => [], passes => [] }, $r, $LIMITS);
        is_deeply [ map { $_->[1] } grep { $_->[0] eq 'Warning' } @{ $r->{properties} } ], [ $want ], $missing;
    }
};

subtest 'fixes and the clock' => sub {
    my $t0 = 1_257_000_000;
    my $fixes = sub (@f) {
        my $r = { properties => [], counts => [], profiles => [] };
        Tolvane::Health::check('APEX V1', { messages => [], passes => [ map { { time => $t0 + $_->[0],
            time_text => 'T' . $_->[0], lat => $_->[1], lon => 0, class => $_->[2] // '2' } } @f ] }, $r, $LIMITS);
        return map { $_->[1] } @{ $r->{properties} };
    };
    # 0.01 degree of latitude is 1111.9 m: 3 m/s over 370.6 s.
    is_deeply [ $fixes->([ 0, 10 ], [ 371, 10.01 ]) ], [], 'just under 3 m/s';
    my @w = $fixes->([ 0, 10 ], [ 370, 10.01 ]);
    ok @w == 1 && $w[0] =~ /^the fix of T370 UTC is 1\.1 km from the one of T0 UTC: the float would have moved at 3\.01 m\/s, which is above 3\.0 m\/s: .*; flagged 4: the one of T370 UTC, the later$/,
        'just over 3 m/s' or diag explain \@w;
    @w = $fixes->([ 0, 10 ], [ 1000, 10.027 ]);    # 3002.2 m
    like $w[0], qr/moved at 3\.01 m\/s, which is above 3\.0 m\/s/, 'a speed over the limit never reads as the limit';
    # Two fixes of one time: neither is the later, and each is named by its place.
    is_deeply [ $fixes->([ 0, 10 ], [ 0, 10.03 ]) ],
        [ 'the fix of T0 UTC at 10.030, 0.000 is 3.3 km from the one of T0 UTC at 10.000, 0.000: the float would have been in two places at once, '
          . 'which no speed explains: one of the two fixes may be wrong; flagged 4: the one of T0 UTC at 10.030, 0.000, the second in the listing' ],
        'two fixes at once, of one class';
    like +($fixes->([ 0, 10, 'A' ], [ 0, 10.03, '3' ]))[0], qr/; flagged 4: the one of T0 UTC at 10\.000, 0\.000, the less accurate$/,
        'two fixes at once, of two classes';

    # The fixes' flags: [ time, latitude, class ] => flags in time order, warnings.
    my $flags = sub (@f) {
        my $passes = [ map { { time => $_->[0], time_text => 'T' . ($_->[0] // 'x'), lat => $_->[1], lon => 0, class => $_->[2] // '2' } } @f ];
        my $r = { properties => [], counts => [], profiles => [] };
        Tolvane::Health::check('APEX V1', { messages => [], passes => $passes }, $r, $LIMITS);
        return ([ map { $_->{qc} } @$passes ], scalar @{ $r->{properties} });
    };
    for my $c (
        [ 'a stray fix costs only itself', [ [ $t0, 10 ], [ $t0 + 600, 11 ], [ $t0 + 1200, 10.001 ] ], [ 1, 4, 1 ], 1 ],
        [ 'and so does a stray first fix', [ [ $t0, 11 ], [ $t0 + 600, 10 ], [ $t0 + 1200, 10.001 ], [ $t0 + 1800, 10.002 ] ],
          [ 4, 1, 1, 1 ], 1 ],
        [ 'even of a better class', [ [ $t0, 11, '3' ], [ $t0 + 600, 10, '1' ], [ $t0 + 1200, 10.001, '1' ] ], [ 4, 1, 1 ], 1 ],
        [ 'the fixes either side of a stray are measured too',
          [ [ $t0, 10 ], [ $t0 + 600, 11, 'B' ], [ $t0 + 660, 12 ] ], [ 1, 4, 4 ], 2 ],
        [ 'of a pair alone, the less accurate fix', [ [ $t0, 10, 'B' ], [ $t0 + 600, 11, '3' ] ], [ 4, 1 ], 1 ],
        [ 'a pass delivered twice, flagged as one', [ [ $t0, 10 ], [ $t0 + 60, 11 ], [ $t0 + 60, 11 ] ], [ 1, 4, 4 ], 1 ],
        [ 'the last second before 1997', [ [ 852_076_799, 10 ] ], [ 4 ], 1 ],
        [ 'the first day of 1997', [ [ 852_076_800, 10 ] ], [ 1 ], 0 ],
        [ 'a day to come', [ [ time + 86400, 10 ] ], [ 4 ], 1 ],
        [ 'a date that no calendar has', [ [ undef, 10 ] ], [ 4 ], 1 ],
    ) {
        my ($name, $f, $want, $warnings) = @$c;
        my ($got, $n) = $flags->(@$f);
        is_deeply [ $got, $n ], [ $want, $warnings ], $name;
    }
    my $r = { properties => [], counts => [], profiles => [] };
    Tolvane::Health::check('APEX V1', { messages => [], passes => [ { time => $t0, time_text => 'T0', bad_position => [ '-95.000', '20.000' ] } ] },
                           $r, $LIMITS);
    is_deeply [ map { $_->[1] } @{ $r->{properties} } ],
        [ 'the pass of T0 UTC gave a position that no place has (latitude -95.000, longitude 20.000): flagged 4 and left out of the fixes' ],
        'a position that no place has';
    @w = $fixes->([ 0, 10, 'Z' ]);
    ok @w == 1 && $w[0] =~ /class Z/, 'a class Z fix' or diag explain \@w;

    my $clock = sub ($start_minus_first) {
        my $r = { properties => [ [ 'Down-time end (EPOCH)', Tolvane::Health::_fmt_time($t0 + $start_minus_first) ],
                                  [ 'Telemetry start (TINIT)', '0 min' ] ], counts => [], profiles => [] };
        my @tm = gmtime $t0;
        my $first = sprintf '%04d-%02d-%02d %02d:%02d:%02d', $tm[5] + 1900, $tm[4] + 1, @tm[3, 2, 1, 0];
        Tolvane::Health::check('APEX V1', { messages => [ { time_text => $first } ], passes => [] }, $r, $LIMITS);
        return grep { $_->[0] eq 'Warning' } @{ $r->{properties} };
    };
    is scalar($clock->(-12 * 3600)), 0, 'telemetry 12 h before the first message';
    is scalar($clock->(-12 * 3600 - 60)), 1, 'telemetry 12 h 1 min before it: the clock is doubted';
};

subtest 'a short profile and a test transmission' => sub {
    my $depth = sub ($caption, $deepest, @props) {
        my $r = { properties => [ @props ], counts => [],
                  profiles => [ { label => 'ascent', samples => [ [ $deepest, 4, 35 ], [ 100, 8, 35.2 ] ] } ] };
        Tolvane::Health::check($caption, { messages => [], passes => [] }, $r, $LIMITS);
        return map { $_->[1] } grep { $_->[0] eq 'Warning' } @{ $r->{properties} };
    };
    my @apex = ([ 'Park mean pressure', '1000.0 dbar' ], [ 'Profile-start sample', '2000.0 dbar, 3.400 degC, 34.600 PSU' ]);
    is_deeply [ $depth->('APEX V1', 1600, @apex) ], [], 'APEX: 0.8 of the profile-start pressure';
    my @w = $depth->('APEX V1', 1590, @apex);
    ok @w == 1 && $w[0] =~ /^the deepest profile sample, 1590\.0 dbar, is 0\.79 of the profile-start pressure 2000\.0 dbar, below 0\.8/,
        'APEX: just under it' or diag explain \@w;
    # Exactly 0.8, and exactly 0.29, as figures of one decimal give them.
    is_deeply [ $depth->('APEX V1', 720.4, [ 'Park mean pressure', '900.5 dbar' ]) ], [], 'APEX: 720.4 of 900.5 dbar is 0.8';
    @w = $depth->('APEX V1', 580, [ 'Park mean pressure', '2000.0 dbar' ]);
    ok @w == 1 && $w[0] =~ /^the deepest profile sample, 580\.0 dbar, is 0\.29 of the park mean pressure 2000\.0 dbar, below 0\.8/,
        'APEX: the ratio is said as it is' or diag explain \@w;
    is_deeply [ $depth->('PROVOR SBE STANDARD', 1600, [ 'Max pressure before profile', '2000 dbar' ]) ], [], 'PROVOR: 0.8';
    is scalar($depth->('PROVOR SBE STANDARD', 1590, [ 'Max pressure before profile', '2000 dbar' ])), 1, 'PROVOR: under';

    is_deeply [ warnings_for('PROVOR SBE STANDARD', [ 'Technical message', 'surface test message' ]) ],
        [ 'this is a test transmission: the float is in its prelude and has not begun profiling' ], 'a PROVOR test message';
};

# What the float itself says went wrong, and profiles that hold nothing.
subtest 'troubles the float reports, and profiles without values' => sub {
    my $made_none = 'message 1 announces no profile sample (LEN 0) in a deep-profile cycle: the float made no profile';
    my @cases = (    # type, properties, the warning or none
        [ 'APEX V1', [ [ 'Status', '0x0009 deep profile, piston fully extended' ] ],
          'the float reports in its status word: piston fully extended' ],
        [ 'APEX V1', [ [ 'Status', '0x0E12 shallow-water trap, ascent time-out, pressure sensor failure, P and T failure, P, T and S failure' ] ],
          'the float reports in its status word: shallow-water trap, ascent time-out, pressure sensor failure, P and T failure, P, T and S failure' ],
        [ 'APEX V2', [ [ 'Status', '0x4601 deep profile, SBE41 exception, pressure unreliable, watchdog reset' ] ],
          'the float reports in its status word: SBE41 exception, pressure unreliable, watchdog reset' ],
        [ 'APEX V1', [ [ 'Status', '0xA0E1 deep profile, test message, prelude, pressure activation, air system bypassed, profile counter wrapped' ] ],
          undef ],
        [ 'APEX V1', [ [ 'Status', '0x0001 deep profile' ], [ 'Profile samples', '0' ] ], $made_none ],
        [ 'APEX V2', [ [ 'Status', '0x0000 (no bit set)' ], [ 'Profile samples', '0' ] ], undef ],
        [ 'PROVOR SBE STANDARD', [ [ 'Grounded', 'yes' ] ],
          'the float reports that it was grounded: it touched the seabed in this cycle' ],
        [ 'PROVOR SBE STANDARD', [ [ 'Real-time clock failure', 'yes' ] ],
          'the float reports a failure of its real-time clock: the times it gives may be wrong' ],
        [ 'PROVOR SBE STANDARD', [ [ 'Grounded', 'no' ], [ 'Real-time clock failure', 'no' ], [ 'Ascent CTD messages sent', '3' ] ],
          undef ],
        [ 'PROVOR SBE STANDARD', [ [ 'Ascent CTD messages sent', '0' ] ],
          'the float sent no ascent CTD message: it made no ascent profile' ],
    );
    for (@cases) {
        my ($type, $props, $want) = @$_;
        is_deeply [ warnings_for($type, @$props) ], [ $want // () ], "$type, $props->[0][0] $props->[0][1]";
    }

    # Through the driver: the CTD's words on values it has not.
    my $warnings = sub (@smp) {
        my $files = run_listing('Tolvane::ApexV1', v1_message1(len => scalar @smp), message2(epoch => $epoch),
                                profile_messages('V1', samples => \@smp));
        return [ map { s/^Warning +: //r } grep { /^Warning/ } @{ read_summary($files->{'summary.txt'})->{properties} } ];
    };
    my @dead = map { [ \0xF000, \0xF000, $_->[2] ] } @samples;
    is_deeply $warnings->(@dead), [ "the ascent profile's 8 samples hold no temperature, no salinity (the CTD reported "
                                    . 'salinity not finite 8 times, temperature not finite 8 times): the CTD may have failed' ],
        'a dead CTD';
    is_deeply $warnings->(map { [ \0xFFFF, \0xFFFF, \0xFFFF ] } @samples),
        [ "every one of the profile's 8 samples is empty (all its values missing): the CTD sent none" ], 'a profile of gaps';
    my @some = @samples;
    $some[2] = [ \0xEFFF, $some[2][1], \0x8000 ];
    is_deeply $warnings->(@some), [ 'the CTD reported values it could not give in the ascent profile: '
                                    . 'pressure not finite 1 time, temperature above range 1 time' ], 'codes in one sample';
    is_deeply $warnings->(@samples), [], 'a sound profile';

    # Drift at the parking depth is a time series: its pressures go up and
    # down, and only the range test applies.
    my $r = { properties => [], counts => [], profiles => [],
              extra_profiles => [ { label => 'drift', time_series => 1,
                                    samples => [ [ 1000, 3.5, 34.7 ], [ 995, 3.5, 42.5 ], [ 1003, 3.5, 34.7 ] ] } ] };
    Tolvane::Health::check('PROVOR SBE STANDARD', { messages => [], passes => [] }, $r, $LIMITS);
    is_deeply [ map { [ @$_[3 .. 5] ] } @{ $r->{extra_profiles}[0]{samples} } ], [ [1, 1, 1], [1, 1, 4], [1, 1, 1] ],
        'drift: the range test alone';
    is_deeply [ map { $_->[1] } grep { $_->[0] eq 'Warning' } @{ $r->{properties} } ],
        [ 'drift sample 2 (995.0 dbar): PSAL 42.500 PSU flagged 4 (bad) by the global range test: PSAL is above 41.0 PSU' ],
        'and said';
};

done_testing;
