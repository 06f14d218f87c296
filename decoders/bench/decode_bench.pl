#!/usr/bin/perl
# Decoding speed on generated APEX V1, APEX V2 and PROVOR listings of 1 MB
# and 10 MB, against a pass that only splits the same file into lines and
# words.  Prints figures; it checks nothing.
#   perl decoders/bench/decode_bench.pl [sizes in MB, default 1 10]
#   perl decoders/bench/decode_bench.pl --type V1|V2|PROVOR [sizes]   (one float type)
#   perl decoders/bench/decode_bench.pl --write FILE MB [V1|V2|PROVOR]   (only writes a listing)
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

my ($write, $write_type, @types);
if (@ARGV >= 3 && $ARGV[0] eq '--write') {
    (undef, $write, my $mb, $write_type) = @ARGV;
    @ARGV = ($mb);
    $write_type //= 'V1';
    die "unknown float type $write_type\n" unless $PLUGIN{$write_type};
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

# APEX floats surfacing every ten days, each surfacing 18 messages (V1) or
# 17 (V2) heard in four passes, one copy in five damaged.  Each surfacing
# has a profile of its own, as real ones do: a decoder that remembered
# messages across surfacings would gain nothing here.
sub apex_listing ($version, $bytes) {
    my ($text, $k) = ('', 0);
    my @shape = map { [ 2 + 10 * exp(-$_ / 8), 34.2 + $_ / 50, 2000 - 28 * $_ ] } 0 .. 70;
    my $message1 = $version eq 'V1' ? \&v1_message1 : \&v2_message1;
    while (length $text < $bytes) {
        my ($float, $cycle) = ($k % 3, int($k / 3));
        my $warm = ($k % 97) / 1000;
        my @samples = map { [ $_->[0] + $warm, $_->[1], $_->[2] ] } @shape;
        my @msgs = ($message1->(len => 71, profile => $cycle % 256, float_id => 100 + $float),
                    message2(park_t => 3.5 + $warm), profile_messages($version, samples => \@samples));
        my $t0 = 1_257_000_000 + $cycle * 864_000 + $float * 7200;
        for my $pass (0 .. 3) {
            my $t = $t0 + $pass * 5400;
            my @m;
            for my $i (0 .. $#msgs) {
                my @b = @{ $msgs[$i] };
                $b[ 3 + ($i * 7 + $pass) % 27 ] ^= 0x08 if ($i + $pass + $k) % 5 == 0;
                push @m, [ _when($t + 60 * $i), 1 + ($i + $pass) % 3, \@b ];
            }
            $text .= listing_text({ id => 40000 + $float, sat => (qw(M N P K))[$pass], class => (qw(1 2 3 A))[$pass],
                time => _when($t), lat => -60 + $float, lon => 20 + $cycle / 100, messages => \@m });
        }
        $k++;
    }
    return $text;
}

# PROVOR floats surfacing every ten days: a technical message, a descent
# message, two drift messages and four ascent messages of seven samples,
# heard in four passes, one copy in five damaged, a null frame now and then.
# Each surfacing has samples of its own, as for APEX.
sub provor_listing ($bytes) {
    my $E = 'Tolvane::Provor::Encoder';
    my ($text, $k) = ('', 0);
    my @ascent  = map { [ 1500 - 25 * $_, 3 + 0.04 * $_, 34.9 - 0.003 * $_ ] } 0 .. 27;
    my @descent = ([ 20, 12.5, 35.2 ], [ 45, 12.1, 35.21 ], [ 70, 11.2, 35.19 ], [ 95, 10.4, 35.1 ]);
    my @drift   = ([ 1000, 3.9, 34.75 ], [ 995, 3.91, 34.749 ], [ 1003, 3.88, 34.751 ]);
    while (length $text < $bytes) {
        my ($float, $cycle) = ($k % 3, int($k / 3));
        my $warm = ($k % 97) / 1000;
        my $warmer = sub (@samples) { [ map { [ $_->[0], $_->[1] + $warm, $_->[2] ] } @samples ] };
        my @msgs = (
            $E->ctd(kind => 'descent', date => 2, samples => $warmer->(@descent)),
            (map { $E->ctd(kind => 'drift', day => 7 + $_, hour => 18, samples => $warmer->(@drift)) } 0, 1),
            (map { my $s = $_; $E->ctd(kind => 'ascent', date => 40 + $s,
                       samples => $warmer->(@ascent[ 7 * $s .. 7 * $s + 6 ])) } 0 .. 3),
        );
        my $t0 = 1_257_000_000 + $cycle * 864_000 + $float * 7200;
        for my $pass (0 .. 3) {
            my $t = $t0 + $pass * 5400;
            my $tech = $E->technical(descent_messages => 1, drift_messages => 2, ascent_messages => 4,
                clock_h => ($cycle + $pass) % 24, clock_m => (7 * $k) % 60, battery => 12,
                pressure_offset => -2, ascent_end => 200 + $cycle % 40);
            my @sent = ($tech, @msgs, ($pass == 2 ? [ (0) x 31 ] : ()));
            my @m;
            for my $i (0 .. $#sent) {
                my @b = @{ $sent[$i] };
                $b[ 3 + ($i * 7 + $pass) % 27 ] ^= 0x08 if ($i + $pass + $k) % 5 == 0;
                push @m, [ _when($t + 60 * $i), 1 + ($i + $pass) % 3, \@b ];
            }
            $text .= $E->listing({ id => 60000 + $float, sat => (qw(M N P K))[$pass], class => (qw(1 2 3 A))[$pass],
                time => _when($t), lat => -60 + $float, lon => 20 + $cycle / 100, messages => \@m });
        }
        $k++;
    }
    return $text;
}

sub listing ($type, $bytes) {
    return $type eq 'PROVOR' ? provor_listing($bytes) : apex_listing($type, $bytes);
}

# The best time of each piece of code over $n rounds, the pieces taking
# turns so that a busy spell of the machine falls on both alike.
sub best_of ($n, @code) {
    my @best;
    for (1 .. $n) {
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
    print {$out} listing($write_type, $sizes[0] * 1_000_000);
    close $out or die "$write: $!\n";
    exit 0;
}

my $dir = tempdir(CLEANUP => 1);
my $home = getcwd();
chdir $dir or die;
my %time;
printf "%-8s %-8s %12s %12s %8s %10s\n", 'type', 'size', 'decoder MB/s', 'split MB/s', 'ratio', 's per MB';
for my $type (@types) {
    for my $mb (@sizes) {
        open my $fh, '>:raw', 'temp.txt' or die;
        print {$fh} listing($type, $mb * 1_000_000);
        close $fh;
        my $size = (-s 'temp.txt') / 1_000_000;
        my ($split, $decode) = best_of(7, sub {
            open my $in, '<:raw', 'temp.txt' or die;
            local $/;
            my $all = <$in>;
            my $words = 0;
            for my $line (split /\n/, $all) { my @w = split ' ', $line; $words += @w }
        }, sub {
            Tolvane::Decoder::run(plugin => $PLUGIN{$type}, argv => [ 'temp.txt' ]) == 0 or die "decoder failed\n";
        });
        $time{$type}{$mb} = $decode / $size;
        printf "%-8s %-8s %12.2f %12.2f %8.2f %10.4f\n", $NAME{$type}, sprintf('%.1f MB', $size),
            $size / $decode, $size / $split, $decode / $split, $decode / $size;
    }
}
if (@sizes > 1) {
    my ($small, $large) = (sort { $a <=> $b } @sizes)[ 0, -1 ];
    printf "time per MB, %s MB against %s MB, %s: %.2f (1.00 is linear)\n", $large, $small, $NAME{$_},
        $time{$_}{$large} / $time{$_}{$small} for @types;
}
chdir $home;
