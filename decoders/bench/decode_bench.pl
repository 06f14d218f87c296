#!/usr/bin/perl
# Decoding speed on generated APEX V1, APEX V2 and PROVOR listings of 1 MB
# and 10 MB, against a pass that only splits the same file into lines and
# words.  Prints figures; it checks nothing.
#   perl decoders/bench/decode_bench.pl [sizes in MB, default 1 10]
#   perl decoders/bench/decode_bench.pl --type V1|V2|PROVOR [sizes]   (one float type)
#   perl decoders/bench/decode_bench.pl --write FILE MB [V1|V2|PROVOR] [typical|harsh]
#                                                             (only writes a listing)
# Two shapes of surfacing, both timed:
#   typical: ten satellite passes 40 minutes apart, each hearing fourteen
#            transmissions of the float's cycle of messages, one copy in ten
#            damaged, as a float repeating its messages for hours is heard;
#   harsh:   four passes, each hearing every message once, one copy in five
#            damaged: half the copies are new contents, and the work done
#            once per surfacing weighs more per megabyte.
use v5.36;
use FindBin ();
use lib "$FindBin::RealBin/../lib", "$FindBin::RealBin/../t/lib";
use File::Temp qw(tempdir);
use Time::HiRes qw(time);
use Cwd qw(getcwd);
use Tolvane::Decoder;
use Tolvane::Provor::Encoder;
use Tolvane::TestKit qw(v1_message1 v2_message1 message2 profile_messages listing_text);

my %PLUGIN = (V1 => 'Tolvane::ApexV1', V2 => 'Tolvane::ApexV2', PROVOR => 'Tolvane::Provor');
my %NAME   = (V1 => 'APEX V1', V2 => 'APEX V2', PROVOR => 'PROVOR');

my %SHAPE = (
    # passes, minutes between them, transmissions a pass hears (all when
    # undef), one copy in how many damaged
    typical => { passes => 10, gap => 40, heard => 14, damaged => 10 },
    harsh   => { passes => 4,  gap => 90, heard => undef, damaged => 5 },
);
my @SHAPES = qw(typical harsh);

my ($write, $write_type, $write_shape, @types);
if (@ARGV >= 3 && $ARGV[0] eq '--write') {
    (undef, $write, my $mb, $write_type, $write_shape) = @ARGV;
    @ARGV = ($mb);
    $write_type //= 'V1';
    $write_shape //= 'typical';
    die "unknown float type $write_type\n" unless $PLUGIN{$write_type};
    die "unknown shape $write_shape\n" unless $SHAPE{$write_shape};
}
elsif (@ARGV >= 2 && $ARGV[0] eq '--type') {
    (undef, my $type) = splice @ARGV, 0, 2;
    die "unknown float type $type\n" unless $PLUGIN{$type};
    @types = ($type);
}
@types = qw(V1 V2 PROVOR) unless @types;
my @sizes = @ARGV ? @ARGV : (1, 10);

sub _when ($t) {
    my @tm = gmtime $t;
    return sprintf '%04d-%02d-%02d %02d:%02d:%02d', $tm[5] + 1900, $tm[4] + 1, @tm[3, 2, 1, 0];
}

# The copies that one surfacing's passes hear of the float's cycle of $count
# messages, $sent->($i, $round) being the bytes of message $i in the cycle's
# $round-th repetition: [ pass, [ [ time, copies, bytes ], ... ] ] for each
# pass.  A pass hears the cycle from where the previous one stopped; one copy
# in so many is damaged by one flipped bit, in a different place each time.
sub heard ($shape, $k, $t0, $count, $sent) {
    my $sh = $SHAPE{$shape};
    my ($next, @passes) = (0);
    for my $pass (0 .. $sh->{passes} - 1) {
        my $t = $t0 + $pass * $sh->{gap} * 60;
        my @m;
        for my $j (0 .. ($sh->{heard} // $count) - 1) {
            my $i = ($next + $j) % $count;
            my @b = @{ $sent->($i, int(($next + $j) / $count)) };
            $b[ 3 + ($i * 7 + $pass) % 27 ] ^= 0x08 if ($i + $pass + $k) % $sh->{damaged} == 0;
            push @m, [ _when($t + 60 * @m), 1 + ($i + $pass) % 3, \@b ];
        }
        $next += $sh->{heard} // 0;
        push @passes, [ $pass, \@m ];
    }
    return @passes;
}

# The passes of the $k-th surfacing of a listing, as Argos prints them:
# floats take turns, each surfacing every ten days, their Argos IDs counting
# from $first_id.
sub surfacing_text ($first_id, $shape, $k, $count, $sent) {
    my ($float, $cycle) = ($k % 3, int($k / 3));
    my $t0 = 1_257_000_000 + $cycle * 864_000 + $float * 7200;
    my $text = '';
    for (heard($shape, $k, $t0, $count, $sent)) {
        my ($pass, $m) = @$_;
        $text .= listing_text({ id => $first_id + $float, sat => (qw(M N P K))[ $pass % 4 ],
            class => (qw(1 2 3 A))[ $pass % 4 ], time => $m->[0][0], lat => -60 + $float,
            lon => 20 + $cycle / 100, messages => $m });
    }
    return $text;
}

# APEX floats surfacing every ten days, each surfacing 18 messages (V1) or
# 17 (V2).  Each surfacing has a profile of its own, as real ones do: a
# decoder that remembered messages across surfacings would gain nothing here.
sub apex_listing ($version, $shape, $bytes) {
    my ($text, $k) = ('', 0);
    my @profile = map { [ 2 + 10 * exp(-$_ / 8), 34.2 + $_ / 50, 2000 - 28 * $_ ] } 0 .. 70;
    my $message1 = $version eq 'V1' ? \&v1_message1 : \&v2_message1;
    while (length $text < $bytes) {
        my ($float, $cycle) = ($k % 3, int($k / 3));
        my $warm = ($k % 97) / 1000;
        my @samples = map { [ $_->[0] + $warm, $_->[1], $_->[2] ] } @profile;
        my @msgs = (undef, message2(park_t => 3.5 + $warm), profile_messages($version, samples => \@samples));
        # Message 1 counts the repetitions of the cycle in its BLK byte.
        my %m1;
        my $sent = sub ($i, $round) {
            $i ? $msgs[$i] : $m1{$round} //= $message1->(blk => 1 + $round % 255, len => 71,
                                                         profile => $cycle % 256, float_id => 100 + $float);
        };
        $text .= surfacing_text(40000, $shape, $k, scalar @msgs, $sent);
        $k++;
    }
    return $text;
}

# PROVOR floats surfacing every ten days: a technical message, a descent
# message, two drift messages and four ascent messages of seven samples, the
# technical message sent twice in the cycle and a null frame now and then.
# Each surfacing has samples of its own, as for APEX.
sub provor_listing ($shape, $bytes) {
    my $E = 'Tolvane::Provor::Encoder';
    my ($text, $k) = ('', 0);
    my @ascent  = map { [ 1500 - 25 * $_, 3 + 0.04 * $_, 34.9 - 0.003 * $_ ] } 0 .. 27;
    my @descent = ([ 20, 12.5, 35.2 ], [ 45, 12.1, 35.21 ], [ 70, 11.2, 35.19 ], [ 95, 10.4, 35.1 ]);
    my @drift   = ([ 1000, 3.9, 34.75 ], [ 995, 3.91, 34.749 ], [ 1003, 3.88, 34.751 ]);
    while (length $text < $bytes) {
        my ($float, $cycle) = ($k % 3, int($k / 3));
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
        $text .= surfacing_text(60000, $shape, $k, scalar @sent, sub ($i, $round) { $sent[$i] });
        $k++;
    }
    return $text;
}

sub listing ($type, $shape, $bytes) {
    return $type eq 'PROVOR' ? provor_listing($shape, $bytes) : apex_listing($type, $shape, $bytes);
}

# The best time of each piece of code, the pieces taking turns so that a
# busy spell of the machine falls on both alike: at least seven rounds, and
# more while they take less than two seconds, so that a small listing gets
# enough rounds to outlast such a spell.
sub best_of (@code) {
    my (@best, $rounds);
    my $until = time + 2;
    while (++$rounds <= 7 || ($rounds <= 50 && time < $until)) {
        for my $i (0 .. $#code) {
            my $t = time;
            $code[$i]->();
            $t = time - $t;
            $best[$i] = $t if !defined $best[$i] || $t < $best[$i];
        }
    }
    return @best;
}

if ($write) {
    open my $out, '>:raw', $write or die "$write: $!\n";
    print {$out} listing($write_type, $write_shape, $sizes[0] * 1_000_000);
    close $out or die "$write: $!\n";
    exit 0;
}

my $dir = tempdir(CLEANUP => 1);
my $home = getcwd();
chdir $dir or die;
my (%time, %worst);
printf "%-8s %-8s %-8s %12s %12s %8s %10s\n", 'type', 'shape', 'size', 'decoder MB/s', 'split MB/s', 'ratio', 's per MB';
for my $type (@types) {
    for my $shape (@SHAPES) {
        for my $mb (@sizes) {
            open my $fh, '>:raw', 'temp.txt' or die;
            print {$fh} listing($type, $shape, $mb * 1_000_000);
            close $fh;
            my $size = (-s 'temp.txt') / 1_000_000;
            my ($split, $decode) = best_of(sub {
                open my $in, '<:raw', 'temp.txt' or die;
                local $/;
                my $all = <$in>;
                my $words = 0;
                for my $line (split /\n/, $all) { my @w = split ' ', $line; $words += @w }
            }, sub {
                Tolvane::Decoder::run(plugin => $PLUGIN{$type}, argv => [ 'temp.txt' ]) == 0 or die "decoder failed\n";
            });
            $time{$type}{$shape}{$mb} = $decode / $size;
            $worst{$shape} = $decode / $split if ($worst{$shape} // 0) < $decode / $split;
            printf "%-8s %-8s %-8s %12.2f %12.2f %8.2f %10.4f\n", $NAME{$type}, $shape, sprintf('%.1f MB', $size),
                $size / $decode, $size / $split, $decode / $split, $decode / $size;
        }
    }
}
if (@sizes > 1) {
    my ($small, $large) = (sort { $a <=> $b } @sizes)[ 0, -1 ];
    for my $type (@types) {
        printf "time per MB, %s MB against %s MB, %s %s: %.2f (1.00 is linear)\n", $large, $small, $NAME{$type}, $_,
            $time{$type}{$_}{$large} / $time{$type}{$_}{$small} for @SHAPES;
    }
}
printf "highest ratio, %s listings: %.2f\n", $_, $worst{$_} for @SHAPES;
chdir $home;
