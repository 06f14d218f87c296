use v5.36;
use FindBin;
use lib "$FindBin::Bin/../lib", "$FindBin::Bin/lib";
use Test::More;
use Tolvane::Provor::Encoder;
use Tolvane::TestKit qw(read_summary summary_sections xml_problem run_script scratch_dir real_listings slurp v1_message1);

my $E = 'Tolvane::Provor::Encoder';
my $SCRIPT = 'PROVORreader-SBE-standard.pl';

# Runs the real script on $text in a scratch directory; returns the
# directory, the exit code and standard error.
sub decode_listing ($text) {
    my $dir = scratch_dir();
    open my $fh, '>', "$dir/temp.txt" or die $!;
    print {$fh} $text;
    close $fh;
    my ($rc, $err) = run_script($dir, $SCRIPT, 'temp.txt');
    return ($dir, $rc, $err);
}

# Blocks of the data file that start with the column line.
sub data_blocks ($text, $columns) {
    my (@blocks, $cur);
    for my $l (split /\n/, $text) {
        if ($l eq $columns) { push @blocks, $cur = [] ; next }
        if ($cur) {
            if ($l eq '') { undef $cur; next }
            push @$cur, [split ' ', $l];
        }
    }
    return \@blocks;
}

my @ASCENT = map { [1500 - 25 * $_, 3 + 0.04 * $_, 34.9 - 0.003 * $_] } 0 .. 17;
my @asc = map { my $k = $_; $E->ctd(kind => 'ascent', date => 40 + $k,
                    samples => [@ASCENT[grep { $_ % 3 == $k } 0 .. $#ASCENT]]) } 0 .. 2;
my $desc = $E->ctd(kind => 'descent', date => 2, samples => [[20, 12.5, 35.2], [45, 12.1, 35.21], [70, 11.2, 35.19]]);
my $drift = $E->ctd(kind => 'drift', day => 7, hour => 18, samples => [[1000, 3.9, 34.75], [995, 3.91, 34.749]]);
my $tech = $E->technical(descent_messages => 1, drift_messages => 1, ascent_messages => 4,
                         clock_h => 21, clock_m => 40, battery => 12, pressure_offset => -2,
                         ascent_slices_deep => 18, descent_slices_shallow => 3);
my @bad = @{ $asc[1] };
$bad[9] ^= 0x04;

my $listing = $E->listing(
    { id => '654321', sat => 'M', class => '1', time => '2026-12-20 21:05:10', lat => -45.1234, lon => 300.5,
      messages => [['2026-12-20 21:00:02', 2, $tech], ['2026-12-20 21:01:40', 1, $asc[0]],
                   ['2026-12-20 21:03:18', 3, \@bad], ['2026-12-20 21:04:56', 1, $drift],
                   ['2026-12-20 21:06:34', 1, [(0) x 31]]] },
    { id => '654321', sat => 'N', class => 'A', time => '2026-12-20 22:40:00', lat => -45.2, lon => -59.4,
      messages => [['2026-12-20 22:35:12', 1, $asc[1]], ['2026-12-20 22:36:50', 1, $tech],
                   ['2026-12-20 22:38:28', 2, $asc[2]], ['2026-12-20 22:40:06', 1, $desc]] },
);

subtest 'a PROVOR listing through the script' => sub {
    my ($dir, $rc, $err) = decode_listing($listing);
    is $rc, 0, 'exit 0';
    is $err, '', 'nothing on standard error';

    ok eval { summary_sections(slurp("$dir/summary.txt")) }, 'a well-formed summary' or diag $@;
    my $s = read_summary(slurp("$dir/summary.txt"));
    is_deeply $s->{position}, ['2026-12-20 21:05:10  -45.123  -59.500  1', '2026-12-20 22:40:00  -45.200  -59.400  A'],
        'fixes, longitude from -180 to 180';
    my @c = @{ $s->{counts} };
    is_deeply [grep { /^(technical|descent|drift|ascent) / } @c],
        [map { sprintf '%-10s %8s %8d %6d %7d', @$_ } [technical => 1, 1, 3, 0], [descent => 1, 1, 1, 0],
                                                    [drift => 1, 1, 1, 0], [ascent => 4, 3, 7, 3]],
        'counts by type';
    ok scalar(grep { $_ eq 'Missing: ascent 1 of 4' } @c), 'the missing ascent message' or diag explain \@c;
    ok scalar(grep { $_ eq 'Null frames: 1' } @c), 'the null frame';

    my @p = @{ $s->{properties} };
    is $p[0], 'Warning                        : CTD messages missing (ascent 1 of 4): no profile sample lost',
        'the missing message first: the slices it held arrived in the others';
    is $p[1], 'Float type                     : PROVOR SBE STANDARD', 'then the float type, aligned';
    ok scalar(grep { $_ eq 'Surface pressure offset        : -2 dbar' } @p), 'a technical field';
    ok scalar(grep { $_ eq 'Battery, pump on at max P      : 8.8 V' } @p), 'the battery';
    is_deeply [grep { !/^.{31}: / } @p], [], 'every property line aligned';
    is $s->{argosid}, '654321', 'Argos ID';
    is $s->{properties}[-1], 'Service Argos ID               : 654321', 'Argos ID line last';

    my $data = slurp("$dir/654321-data.txt");
    my $blocks = data_blocks($data, 'PRES TEMP PSAL PRES_QC TEMP_QC PSAL_QC');
    is scalar @$blocks, 2, 'ascent and descent blocks';
    my @want = map { [sprintf('%.1f', $_->[0]), sprintf('%.3f', $_->[1]), sprintf('%.3f', $_->[2]), 1, 1, 1] }
               @ASCENT;
    is_deeply $blocks->[0], \@want, 'ascent: three interleaved messages from two passes merged, deepest first';
    is_deeply $blocks->[1], [['70.0', '11.200', '35.190', 1, 1, 1], ['45.0', '12.100', '35.210', 1, 1, 1],
                             ['20.0', '12.500', '35.200', 1, 1, 1]],
        'descent, deepest first';
    is_deeply data_blocks($data, 'DAY HOUR N PRES TEMP PSAL'),
        [[[7, 18, 0, '1000.0', '3.900', '34.750'], [7, 18, 1, '995.0', '3.910', '34.749']]], 'drift samples';
    like $data, qr/^2026-12-20 21:03:18\s+3\s+bad-CRC\s+ascent\?\s+6/m, 'the bad copy listed with its verdict';

    my $svg = slurp("$dir/654321.svg");
    is xml_problem($svg), undef, 'the graph is well-formed XML';
    like $svg, qr/ascent/i, 'the graph names the ascent profile';
    like $svg, qr/descent/i, 'and the descent profile';
    SKIP: {
        skip 'no xmllint', 1 unless -x '/usr/bin/xmllint';
        is system('/usr/bin/xmllint', '--noout', "$dir/654321.svg"), 0, 'xmllint agrees';
    }
};

subtest 'listings that are not PROVOR' => sub {
    my $apex = $E->listing({ id => '18862', time => '2026-12-01 10:00:00', lat => 10, lon => 20,
        messages => [map { ["2026-12-01 10:0$_:00", 1, v1_message1(blk => $_)] } 1 .. 3] });
    my ($dir, $rc) = decode_listing($apex);
    is $rc, 0, 'APEX messages: exit 0';
    my $s = read_summary(slurp("$dir/summary.txt"));
    ok scalar(grep { /^These look like APEX messages/ } @{ $s->{counts} }), 'said to look like APEX'
        or diag explain $s->{counts};

    # The real listings, when they are beside the repository: the PROVOR
    # decoder over every one of them (counted as three checks: that they are
    # there, exit status, summary).
    if (my $sdir = real_listings(3)) {
        opendir(my $d, $sdir) or die "$sdir: $!";
        my @files = sort grep { /\.txt$/ } readdir $d;
        ok @files > 5, 'real listings found';
        for my $f (@files) {
            my ($dir, $rc, $err) = decode_listing(slurp("$sdir/$f"));
            is $rc, 0, "$f: exit 0";
            my $text = slurp("$dir/summary.txt");
            ok eval { summary_sections($text) } && @{ read_summary($text)->{counts} }, "$f: well-formed summary with counts"
                or diag $@;
        }
    }

    # Truncations of a good listing, cut anywhere.
    my $len = length $listing;
    for my $cut (map { int($len * $_ / 7) } 1 .. 6) {
        my ($dir, $rc) = decode_listing(substr $listing, 0, $cut);
        my $s = $rc == 0 && eval { summary_sections(slurp("$dir/summary.txt")) };
        ok $s, "listing cut at $cut of $len: well-formed summary";
    }
};

done_testing;
