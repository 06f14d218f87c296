package Tolvane::BenchListing;

# Generated APEX V1, APEX V2 and PROVOR listings for the decoder benchmarks,
# laid out as Argos prints them.  Floats take turns, each surfacing every ten
# days; every surfacing has samples of its own, as real ones do, so that a
# decoder that remembered messages across surfacings would gain nothing.

use v5.36;
use Exporter 'import';
use Tolvane::Provor::Encoder;
use Tolvane::TestKit qw(v1_message1 v2_message1 message2 profile_messages listing_text);

our @EXPORT_OK = qw(listing);

our %PLUGIN = (V1 => 'Tolvane::ApexV1', V2 => 'Tolvane::ApexV2', PROVOR => 'Tolvane::Provor');
our %SCRIPT = (V1 => 'APEXreader-v1.pl', V2 => 'APEXreader-v2.pl', PROVOR => 'PROVORreader-SBE-standard.pl');
our %NAME   = (V1 => 'APEX V1', V2 => 'APEX V2', PROVOR => 'PROVOR');

# How one surfacing is heard: passes (by the surfacing's number), minutes
# between them, the transmissions a pass hears (by the length of the
# float's cycle of messages, the pass and the surfacing), whether a pass
# hears the cycle from where the previous one stopped or from its start,
# one copy in how many damaged, and whether the float's fix moves from one
# pass to the next.
our %SHAPE = (
    # As a delivery is: three or four passes, each hearing three quarters
    # of the cycle from where the previous one stopped, so that the
    # surfacing hears each message two or three times (an APEX surfacing
    # of 25 to 35 KB).
    real    => { passes => sub ($k) { 3 + $k % 2 }, gap => 100, onward => 1, damaged => 10, moves => 1,
                 heard => sub ($count, $pass, $k) { int($count * 3 / 4) } },
    # Ten passes, each hearing fourteen transmissions of the cycle, as a
    # float repeating its messages for hours is heard: few new contents.
    typical => { passes => sub ($k) { 10 }, gap => 40, onward => 1, damaged => 10, moves => 0,
                 heard => sub ($count, $pass, $k) { 14 } },
    # Four passes, each hearing every message once, one copy in five
    # damaged: half the copies are new contents.
    harsh   => { passes => sub ($k) { 4 }, gap => 90, onward => 0, damaged => 5, moves => 0,
                 heard => sub ($count, $pass, $k) { $count } },
);

sub _when ($t) {
    my @tm = gmtime $t;
    return sprintf '%04d-%02d-%02d %02d:%02d:%02d', $tm[5] + 1900, $tm[4] + 1, @tm[3, 2, 1, 0];
}

# The copies that one surfacing's passes hear of the float's cycle of $count
# messages, $sent->($i, $round) being the bytes of message $i in the cycle's
# $round-th repetition: [ pass, [ [ time, copies, bytes ], ... ] ] for each
# pass.  One copy in so many is damaged by one flipped bit, in a different
# place each time.
sub _heard ($sh, $k, $t0, $count, $sent) {
    my ($next, @passes) = (0);
    for my $pass (0 .. $sh->{passes}->($k) - 1) {
        my $t = $t0 + $pass * $sh->{gap} * 60;
        my $heard = $sh->{heard}->($count, $pass, $k);
        my @m;
        for my $n ($next .. $next + $heard - 1) {
            my $i = $n % $count;
            my @b = @{ $sent->($i, int($n / $count)) };
            $b[ 3 + ($i * 7 + $pass) % 27 ] ^= 0x08 if ($i + $pass + $k) % $sh->{damaged} == 0;
            push @m, [ _when($t + 60 * @m), 1 + ($i + $pass) % 3, \@b ];
        }
        $next += $heard if $sh->{onward};
        push @passes, [ $pass, \@m ];
    }
    return @passes;
}

# The passes of the $k-th surfacing of a listing of $floats floats, their
# Argos IDs counting from $first_id.
sub _surfacing_text ($first_id, $sh, $floats, $k, $count, $sent) {
    my ($float, $cycle) = ($k % $floats, int($k / $floats));
    my $t0 = 1_257_000_000 + $cycle * 864_000 + $float * int(21_600 / $floats);
    my $text = '';
    for (_heard($sh, $k, $t0, $count, $sent)) {
        my ($pass, $m) = @$_;
        $text .= listing_text({ id => $first_id + $float, sat => (qw(M N P K))[ $pass % 4 ],
            class => (qw(1 2 3 A))[ $pass % 4 ], time => $m->[0][0],
            lat => -60 + $float % 120 + $sh->{moves} * 0.013 * $pass, lon => 20 + $cycle / 100 + $sh->{moves} * 0.021 * $pass,
            messages => $m });
    }
    return $text;
}

# The message cycle of the $k-th surfacing: its length and $sent (above).
# APEX: 18 messages (V1) or 17 (V2), message 1 counting the repetitions of
# the cycle in its BLK byte.
sub _apex_cycle ($version, $floats, $k) {
    my ($float, $cycle) = ($k % $floats, int($k / $floats));
    # Deepest first: from the profile-start sample's 3.4 degC at 2000 dbar
    # to 12 degC at 40 dbar, as the ocean warms towards the surface.
    state @profile = map { [ 3.4 + 8.6 * exp(-(70 - $_) / 8), 34.2 + $_ / 50, 2000 - 28 * $_ ] } 0 .. 70;
    my $warm = ($k % 97) / 1000;
    my @samples = map { [ $_->[0] + $warm, $_->[1], $_->[2] ] } @profile;
    my @msgs = (undef, message2(park_t => 3.5 + $warm), profile_messages($version, samples => \@samples));
    my $message1 = $version eq 'V1' ? \&v1_message1 : \&v2_message1;
    my %m1;
    return (scalar @msgs, sub ($i, $round) {
        $i ? $msgs[$i] : $m1{$round} //= $message1->(blk => 1 + $round % 255, len => 71,
                                                     profile => $cycle % 256, float_id => 100 + $float);
    });
}

# PROVOR: a technical message, a descent message, two drift messages and
# four ascent messages of seven samples, the technical message sent twice
# in the cycle and a null frame now and then.
sub _provor_cycle ($floats, $k) {
    my $E = 'Tolvane::Provor::Encoder';
    my $cycle = int($k / $floats);
    state @ascent  = map { [ 1500 - 25 * $_, 3 + 0.04 * $_, 34.9 - 0.003 * $_ ] } 0 .. 27;
    state @descent = ([ 20, 12.5, 35.2 ], [ 45, 12.1, 35.21 ], [ 70, 11.2, 35.19 ], [ 95, 10.4, 35.1 ]);
    state @drift   = ([ 1000, 3.9, 34.75 ], [ 995, 3.91, 34.749 ], [ 1003, 3.88, 34.751 ]);
    my $warm = ($k % 97) / 1000;
    my $warmer = sub (@samples) { [ map { [ $_->[0], $_->[1] + $warm, $_->[2] ] } @samples ] };
    my @ctd = (
        $E->ctd(kind => 'descent', date => 2, samples => $warmer->(@descent)),
        (map { $E->ctd(kind => 'drift', day => 7 + $_, hour => 18, samples => $warmer->(@drift)) } 0, 1),
        (map { my $s = $_; $E->ctd(kind => 'ascent', date => 40 + $s,
                   samples => $warmer->(@ascent[ 7 * $s .. 7 * $s + 6 ])) } 0 .. 3),
    );
    my $tech = $E->technical(descent_messages => 1, drift_messages => 2, ascent_messages => 4,
        clock_h => $cycle % 24, clock_m => (7 * $k) % 60, battery => 12,
        pressure_offset => -2, ascent_end => 200 + $cycle % 40);
    my @sent = ($tech, @ctd[ 0 .. 3 ], $tech, @ctd[ 4 .. 6 ], [ (0) x 31 ]);
    return (scalar @sent, sub ($i, $round) { $sent[$i] });
}

# A listing of $type ('V1', 'V2' or 'PROVOR') and $shape (a key of %SHAPE):
# $opt{floats} floats (3 when not given), and $opt{surfacings} surfacings
# in all, or as many as make $opt{bytes} bytes.
sub listing ($type, $shape, %opt) {
    my $sh = $SHAPE{$shape} or die "unknown shape $shape\n";
    $PLUGIN{$type} or die "unknown float type $type\n";
    my $floats = $opt{floats} // 3;
    my ($text, $k) = ('', 0);
    while (defined $opt{surfacings} ? $k < $opt{surfacings} : length $text < $opt{bytes}) {
        my ($count, $sent) = $type eq 'PROVOR' ? _provor_cycle($floats, $k) : _apex_cycle($type, $floats, $k);
        $text .= _surfacing_text($type eq 'PROVOR' ? 60000 : 40000, $sh, $floats, $k, $count, $sent);
        $k++;
    }
    return $text;
}

1;
