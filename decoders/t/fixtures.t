# The committed fixture listings (tests/fixtures/listings, written by
# make_fixtures.pl) through the real decoder scripts.
use v5.36;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/../lib", "$FindBin::Bin/lib";
use Tolvane::TestKit qw(read_summary summary_sections xml_problem run_script scratch_dir slurp);

my $FIXTURES = "$FindBin::Bin/../../tests/fixtures/listings";
my @SCRIPTS = qw(APEXreader-v1.pl APEXreader-v2.pl PROVORreader-SBE-standard.pl);

sub decode ($script, $file) {
    my $dir = scratch_dir();
    open my $fh, '>:raw', "$dir/temp.txt" or die;
    print {$fh} slurp("$FIXTURES/$file");
    close $fh;
    my ($rc, $err) = run_script($dir, $script, 'temp.txt');
    return ($dir, $rc, $err);
}

# fixture => [ script, { panel => [ lines it must hold ] }, data file => [ patterns ] ]
my @CASES = (
    [ 'apex_v1_two_surfacings.txt', 'APEXreader-v1.pl',
      { position => [ '2009-10-31 17:08:17  -68.570   77.964  2', '2009-10-31 17:31:22  -68.575   77.956  A',
                      '2009-11-05 17:08:17  -68.570   77.964  2', '2009-11-05 17:31:22  -68.575   77.956  A' ],
        counts => [ 'Surfacing 2009-10-31 17:00:00', 'Surfacing 2009-11-05 17:00:00', '  3        5    3', 'Missing: none' ],
        properties => [ 'Surfacing                      : 2009-11-05 17:00:00', 'Profile number                 : 13',
                        'Service Argos ID               : 18862' ] },
      { '18862-data.txt' => [ qr/^Argos ID 18862: 2 surfacings$/m, qr/^2009-10-31 17:20:00\s+2\s+bad-CRC\s+msg-3 /m ],
        '18862.svg' => [ qr/profile 13/ ] } ],
    [ 'apex_v2_missing_message.txt', 'APEXreader-v2.pl',
      { counts => [ '  4        0    0', 'Missing: 4' ], properties => [ 'Float type                     : APEX V2' ] },
      { '152389-data.txt' => [ qr/^Profile ascent: \d+ samples$/m ] } ],
    [ 'apex_v1_test_messages.txt', 'APEXreader-v1.pl',
      { counts => [ 'Expected: 2 test messages (the float is in its prelude)', 'Missing: none' ],
        properties => [ 'Float state                    : prelude (test messages)', 'Firmware                       : 062608' ] },
      { '049887-data.txt' => [ qr/good,used\s+test-msg-1 /m ] } ],
    [ 'apex_v1_repaired_by_vote.txt', 'APEXreader-v1.pl',
      { counts => [ '  3        3    0 repaired', 'Missing: none' ] },
      { '18862-data.txt' => [ qr/^majority vote\s+3  repaired,used  msg-3 /m ] } ],
    [ 'apex_v1_32_bytes_and_unreadable.txt', 'APEXreader-v1.pl',
      { counts => [ 'Missing: none', 'Unreadable messages: 2 (not 31 or 32 two-digit hex bytes)' ] },
      { '18862-data.txt' => [ qr/good,used\s+msg-1\s+[0-9A-F]{64}$/m ] } ],
    [ 'provor_complete_surfacing.txt', 'PROVORreader-SBE-standard.pl',
      { position => [ '2026-12-20 21:05:10  -45.123  -59.500  1', '2026-12-20 22:40:00  -45.200  -59.400  A' ],
        counts => [ 'technical         1        1      3       0', 'ascent            3        3      7       3',
                    'Missing: none', 'Null frames: 1' ],
        properties => [ 'Float type                     : PROVOR SBE STANDARD', 'Ascent profile samples         : 18' ] },
      { '654321-data.txt' => [ qr/^Drift samples /m, qr/^Profile ascent: 18 samples$/m ] } ],
    [ 'provor_repeated_pass.txt', 'PROVORreader-SBE-standard.pl',
      { position => [ '2026-12-20 21:05:10  -45.123  -59.500  1' ],
        counts => [ 'technical         1        1      2       0', 'Missing: descent 1 of 1, ascent 2 of 3' ] },
      {} ],
    # The benchmark's surfacing: its profile starts where the profile-start
    # sample says (3.4 degC at 2000 dbar) and warms towards the surface.
    [ 'apex_v1_ten_passes.txt', 'APEXreader-v1.pl',
      { counts => [ 'Expected: 18 messages (from LEN 71 in message 1)', 'Missing: none' ],
        properties => [ 'Profile-start sample           : 2000.0 dbar, 3.400 degC, 34.600 PSU' ] },
      { '40000-data.txt' => [ qr/^Profile ascent: 71 samples\nPRES .*\n2000\.0 3\.40\d 34\.200 1 1 1$/m,
                              qr/^40\.0 12\.000 35\.600 1 1 1$/m ] } ],
    [ 'three_floats_mixed.txt', 'APEXreader-v1.pl',
      { counts => [ 'Argos ID 33333', 'These look like PROVOR SBE STANDARD messages (7 of 8 pass the PROVOR SBE STANDARD check)' ] },
      {} ],
    [ 'three_floats_mixed.txt', 'PROVORreader-SBE-standard.pl',
      { counts => [ 'Argos ID 11111', 'These look like APEX messages (10 of 11 pass the APEX check)',
                    'These look like APEX messages (4 of 4 pass the APEX check)' ] },
      {} ],
);

for my $case (@CASES) {
    my ($file, $script, $panels, $files) = @$case;
    subtest "$file through $script" => sub {
        my ($dir, $rc, $err) = decode($script, $file);
        is $rc, 0, 'exit 0';
        is $err, '', 'nothing on standard error';
        my $p = read_summary(slurp("$dir/summary.txt"));
        for my $panel (sort keys %$panels) {
            my %have = map { $_ => 1 } @{ $p->{$panel} };
            ok $have{$_}, "$panel: $_" or diag explain $p->{$panel} for @{ $panels->{$panel} };
        }
        is_deeply [ grep { /^\d{4}-/ } @{ $p->{position} } ], $panels->{position}, 'every fix, once'
            if $panels->{position};
        for my $name (sort keys %$files) {
            my $text = slurp("$dir/$name");
            like $text, $_, "$name: $_" for @{ $files->{$name} };
        }
    };
}

subtest 'every fixture through every decoder' => sub {
    opendir(my $dh, $FIXTURES) or die "$FIXTURES: $!";
    my @files = sort grep { /\.txt$/ } readdir $dh;
    ok @files >= 8, 'the fixtures are there';
    for my $file (@files) {
        for my $script (@SCRIPTS) {
            my ($dir, $rc, $err) = decode($script, $file);
            my $s = $rc == 0 && $err eq '' && eval { summary_sections(slurp("$dir/summary.txt")) };
            ok $s, "$script $file: exit 0 and a well-formed summary" or diag $err, $@;
            for my $id ($s ? map { @{ $_->[2] } } grep { $_->[0] eq 'Service Argos ID' } @$s : ()) {
                is xml_problem(slurp("$dir/$id.svg")), undef, "$script $file: $id.svg well-formed";
            }
        }
    }
};

subtest 'the fixtures are what make_fixtures.pl writes' => sub {
    my $dir = scratch_dir();
    is system($^X, "$FindBin::Bin/make_fixtures.pl", $dir), 0, 'written';
    opendir(my $dh, $dir) or die "$dir: $!";
    for my $file (sort grep { /\.(?:txt|csv|xml)$/ } readdir $dh) {
        ok -f "$FIXTURES/$file" && slurp("$dir/$file") eq slurp("$FIXTURES/$file"), $file;
    }
};

done_testing;
