#!/usr/bin/perl
# Writes the small listings under tests/fixtures/listings/, one for each
# behaviour that the tests check, from the project's own encoders.  The
# same input always writes the same files:
#   perl decoders/t/make_fixtures.pl [DIR]
use v5.36;
use FindBin ();
use lib "$FindBin::RealBin/../lib", "$FindBin::RealBin/lib";
use Tolvane::TestKit qw(frame v1_message1 v2_message1 message2 profile_messages listing_text
    test_message1 test_message2);
use Tolvane::Provor::Encoder;
use Tolvane::FormKit qw(fixture_forms fixture_text);
use File::Path qw(make_path);
use File::Temp ();

my $E = 'Tolvane::Provor::Encoder';
my $dir = $ARGV[0] // "$FindBin::RealBin/../../tests/fixtures/listings";

my @SAMPLES = map { [ 2 + $_ / 4, 34.7 - $_ / 50, 1800 - 200 * $_ ] } 0 .. 7;

# The messages of one APEX surfacing: message 1, message 2, the profile.
sub apex_messages ($version, %m1) {
    my $message1 = $version eq 'V1' ? \&v1_message1 : \&v2_message1;
    return ($message1->(len => scalar @SAMPLES, %m1), message2(), profile_messages($version, samples => \@SAMPLES));
}

# Two located passes hearing the messages, the second with one copy damaged.
sub apex_passes ($id, $day, @msgs) {
    my @bad = @{ $msgs[2] };
    $bad[7] ^= 0x40;
    return (
        { id => $id, sat => 'M', class => '2', time => "$day 17:08:17", lat => -68.570, lon => 77.964,
          messages => [ map { [ sprintf("$day 17:%02d:00", $_), 1, $msgs[$_] ] } 0 .. $#msgs ] },
        { id => $id, sat => 'N', class => 'A', time => "$day 17:31:22", lat => -68.575, lon => 77.956,
          messages => [ [ "$day 17:20:00", 2, \@bad ],
                        map { [ sprintf("$day 17:%02d:00", 21 + $_), 2, $msgs[$_] ] } 0 .. $#msgs ] });
}

# A PROVOR surfacing: technical message, descent, drift and three ascent
# messages, over two passes, with a damaged copy and a null frame.
sub provor_passes ($id, $day) {
    my @ascent = map { [ 1500 - 25 * $_, 3 + 0.04 * $_, 34.9 - 0.003 * $_ ] } 0 .. 17;
    my @asc = map { my $k = $_; $E->ctd(kind => 'ascent', date => 40 + $k,
                        samples => [ @ascent[ grep { $_ % 3 == $k } 0 .. $#ascent ] ]) } 0 .. 2;
    my $desc = $E->ctd(kind => 'descent', date => 2, samples => [ [ 20, 12.5, 35.2 ], [ 45, 12.1, 35.21 ] ]);
    my $drift = $E->ctd(kind => 'drift', day => 7, hour => 18, samples => [ [ 1000, 3.9, 34.75 ], [ 995, 3.91, 34.749 ] ]);
    my $tech = $E->technical(descent_messages => 1, drift_messages => 1, ascent_messages => 3,
                             clock_h => 21, clock_m => 40, battery => 12, pressure_offset => -2);
    my @bad = @{ $asc[1] };
    $bad[9] ^= 0x04;
    return (
        { id => $id, sat => 'M', class => '1', time => "$day 21:05:10", lat => -45.1234, lon => 300.5,
          messages => [ [ "$day 21:00:02", 2, $tech ], [ "$day 21:01:40", 1, $asc[0] ], [ "$day 21:03:18", 3, \@bad ],
                        [ "$day 21:04:56", 1, $drift ], [ "$day 21:06:34", 1, [ (0) x 31 ] ] ] },
        { id => $id, sat => 'N', class => 'A', time => "$day 22:40:00", lat => -45.2, lon => -59.4,
          messages => [ [ "$day 22:35:12", 1, $asc[1] ], [ "$day 22:36:50", 1, $tech ],
                        [ "$day 22:38:28", 2, $asc[2] ], [ "$day 22:40:06", 1, $desc ] ] });
}

my %FIXTURE = (
    # One APEX V1 float surfacing twice, five days apart.
    'apex_v1_two_surfacings.txt' => sub {
        listing_text(apex_passes('18862', '2009-10-31', apex_messages('V1', profile => 12)),
                     apex_passes('18862', '2009-11-05', apex_messages('V1', profile => 13)));
    },
    # An APEX V2 surfacing whose message 4 never arrived.
    'apex_v2_missing_message.txt' => sub {
        my @msgs = apex_messages('V2');
        splice @msgs, 3, 1;
        listing_text({ id => '152389', sat => 'R', class => '1', time => '2026-01-04 06:17:06',
                       lat => -53.854, lon => -158.095,
                       messages => [ map { [ sprintf('2026-01-04 06:%02d:00', $_), 1, $msgs[$_] ] } 0 .. $#msgs ] });
    },
    # A float in its prelude: the two test messages only.
    'apex_v1_test_messages.txt' => sub {
        listing_text({ id => '049887', sat => 'K', class => '3', time => '2009-11-04 09:12:45', lat => 12.5, lon => -30.25,
                       messages => [ [ '2009-11-04 09:10:00', 3, test_message1() ],
                                     [ '2009-11-04 09:11:00', 3, test_message2('V1') ] ] });
    },
    # Message 3 arrives only damaged, each copy in another bit: the bitwise
    # vote of the three rebuilds it.
    'apex_v1_repaired_by_vote.txt' => sub {
        my @msgs = apex_messages('V1');
        my $good = $msgs[2];
        my @copies = map { my @b = @$good; $b[ 5 + 6 * $_ ] ^= 1 << $_; \@b } 0 .. 2;
        splice @msgs, 2, 1;
        listing_text({ id => '18862', sat => 'M', class => '2', time => '2009-10-31 17:08:17', lat => -68.570, lon => 77.964,
                       messages => [ (map { [ sprintf('2009-10-31 17:%02d:00', $_), 1, $msgs[$_] ] } 0 .. $#msgs),
                                     map { [ sprintf('2009-10-31 17:%02d:30', $_), 1, $copies[$_] ] } 0 .. 2 ] });
    },
    # 32-byte messages beside two that cannot be read.
    'apex_v1_32_bytes_and_unreadable.txt' => sub {
        my @msgs = map { frame($_->[1], [ @$_[ 2 .. 30 ] ], 32) } apex_messages('V1');
        listing_text({ id => '18862', sat => 'M', class => '2', time => '2009-10-31 17:08:17', lat => -68.570, lon => 77.964,
                       sensors => 32,
                       messages => [ (map { [ sprintf('2009-10-31 17:%02d:00', $_), 1, $msgs[$_] ] } 0 .. $#msgs),
                                     [ '2009-10-31 17:40:00', 1, { raw => [ qw(98 27 A1) ] } ],
                                     [ '2009-10-31 17:41:00', 1, { raw => [ ('0F') x 20, 'ABC' ] } ] ] });
    },
    # A complete PROVOR surfacing.
    'provor_complete_surfacing.txt' => sub { $E->listing(provor_passes('654321', '2026-12-20')) },
    # The same PROVOR pass delivered twice: one pass, one fix.
    'provor_repeated_pass.txt' => sub {
        my ($first) = provor_passes('654321', '2026-12-20');
        $E->listing($first, $first);
    },
    # A surfacing of ten passes as the decoding benchmark writes it, whose
    # passes the history tests paste in parts.
    'apex_v1_ten_passes.txt' => sub { benchmark_listing('V1') },
    'provor_ten_passes.txt'  => sub { benchmark_listing('PROVOR') },
    # Three floats of three types in one listing.
    'three_floats_mixed.txt' => sub {
        my @v2 = apex_messages('V2');
        listing_text(apex_passes('11111', '2009-10-31', apex_messages('V1')),
                     { id => '22222', sat => 'R', class => '1', time => '2009-10-31 19:17:06', lat => -53.854, lon => -158.095,
                       messages => [ map { [ sprintf('2009-10-31 19:%02d:00', 10 + $_), 1, $v2[$_] ] } 0 .. $#v2 ] })
          . $E->listing(provor_passes('33333', '2009-10-31'));
    },
);

sub benchmark_listing ($type) {
    my $tmp = File::Temp->new;
    system($^X, "$FindBin::RealBin/../bench/decode_bench.pl", '--write', "$tmp", '0.03', $type, 'typical') == 0
        or die "decode_bench.pl --write failed\n";
    open my $fh, '<:raw', "$tmp" or die "$tmp: $!\n";
    local $/;
    return scalar <$fh>;
}

# Each form the messages arrive in (CSV, XML, SOAP, copies one a line,
# e-mails) around one float type's surfacing.
$FIXTURE{ $_->[0] } = do { my $file = $_->[0]; sub { fixture_text($file) } } for fixture_forms();

make_path($dir);
for my $name (sort keys %FIXTURE) {
    my $text = $FIXTURE{$name}->();
    open my $fh, '>:raw', "$dir/$name" or die "$dir/$name: $!\n";
    print {$fh} $text;
    close $fh or die "$dir/$name: $!\n";
}
