#!/usr/bin/perl
# Decoding speed on generated APEX V1 listings of 1 MB and 10 MB, against a
# pass that only splits the same file into lines and words.
#   perl decoders/bench/decode_bench.pl [sizes in MB, default 1 10]
#   perl decoders/bench/decode_bench.pl --write FILE MB   (only writes a listing)
use v5.36;
use FindBin ();
use lib "$FindBin::RealBin/../lib", "$FindBin::RealBin/../t/lib";
use File::Temp qw(tempdir);
use Time::HiRes qw(time);
use Cwd qw(getcwd);
use Tolvane::Decoder;
use Tolvane::TestKit qw(v1_message1 message2 profile_messages listing_text);

my $write = @ARGV == 3 && $ARGV[0] eq '--write' ? (splice @ARGV, 0, 2)[1] : undef;
my @sizes = @ARGV ? @ARGV : (1, 10);

# Floats surfacing every ten days, each surfacing 18 messages heard in four
# passes, one copy in five damaged.
sub listing ($bytes) {
    my ($text, $k) = ('', 0);
    my @samples = map { [ 2 + 10 * exp(-$_ / 8), 34.2 + $_ / 50, 2000 - 28 * $_ ] } 0 .. 70;
    while (length $text < $bytes) {
        my ($float, $cycle) = ($k % 3, int($k / 3));
        my @msgs = (v1_message1(len => 71, profile => $cycle % 256, float_id => 100 + $float),
                    message2(), profile_messages('V1', samples => \@samples));
        my $t0 = 1_257_000_000 + $cycle * 864_000 + $float * 7200;
        for my $pass (0 .. 3) {
            my $t = $t0 + $pass * 5400;
            my @when = gmtime $t;
            my @m;
            for my $i (0 .. $#msgs) {
                my @b = @{ $msgs[$i] };
                $b[ 3 + ($i * 7 + $pass) % 27 ] ^= 0x08 if ($i + $pass + $k) % 5 == 0;
                my @tm = gmtime($t + 60 * $i);
                push @m, [ sprintf('%04d-%02d-%02d %02d:%02d:%02d', $tm[5] + 1900, $tm[4] + 1, @tm[3, 2, 1, 0]),
                           1 + ($i + $pass) % 3, \@b ];
            }
            $text .= listing_text({ id => 40000 + $float, sat => (qw(M N P K))[$pass], class => (qw(1 2 3 A))[$pass],
                time => sprintf('%04d-%02d-%02d %02d:%02d:%02d', $when[5] + 1900, $when[4] + 1, @when[3, 2, 1, 0]),
                lat => -60 + $float, lon => 20 + $cycle / 100, messages => \@m });
        }
        $k++;
    }
    return $text;
}

sub best_of ($n, $code) {
    my $best;
    for (1 .. $n) { my $t = time; $code->(); $t = time - $t; $best = $t if !defined $best || $t < $best }
    return $best;
}

if ($write) {
    open my $out, '>:raw', $write or die "$write: $!\n";
    print {$out} listing($sizes[0] * 1_000_000);
    close $out or die "$write: $!\n";
    exit 0;
}

my $dir = tempdir(CLEANUP => 1);
my $home = getcwd();
chdir $dir or die;
my %time;
printf "%-8s %12s %12s %8s %10s\n", 'size', 'decoder MB/s', 'split MB/s', 'ratio', 's per MB';
for my $mb (@sizes) {
    my $text = listing($mb * 1_000_000);
    open my $fh, '>:raw', 'temp.txt' or die;
    print {$fh} $text;
    close $fh;
    my $size = (-s 'temp.txt') / 1_000_000;
    my $split = best_of(3, sub {
        open my $in, '<:raw', 'temp.txt' or die;
        local $/;
        my $all = <$in>;
        my $words = 0;
        for my $line (split /\n/, $all) { my @w = split ' ', $line; $words += @w }
    });
    my $decode = best_of(3, sub {
        Tolvane::Decoder::run(plugin => 'Tolvane::ApexV1', argv => [ 'temp.txt' ]) == 0 or die "decoder failed\n";
    });
    $time{$mb} = $decode / $size;
    printf "%-8s %12.2f %12.2f %8.2f %10.3f\n", sprintf('%.1f MB', $size), $size / $decode, $size / $split,
        $decode / $split, $decode / $size;
}
if (@sizes > 1) {
    my ($small, $large) = (sort { $a <=> $b } @sizes)[ 0, -1 ];
    printf "time per MB, %s MB against %s MB: %.2f (1.00 is linear)\n", $large, $small, $time{$large} / $time{$small};
}
chdir $home;
