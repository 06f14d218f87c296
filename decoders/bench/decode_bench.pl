#!/usr/bin/perl
# Decoding speed inside one Perl process, start-up left out, on generated
# APEX V1, APEX V2 and PROVOR listings of three floats (1 MB and 10 MB),
# against a pass that only splits the same file into lines and words.
# Prints figures; it checks nothing.  process_bench.pl times whole runs.
#   perl decoders/bench/decode_bench.pl [sizes in MB, default 1 10]
#   perl decoders/bench/decode_bench.pl --type V1|V2|PROVOR [sizes]   (one float type)
#   perl decoders/bench/decode_bench.pl --write FILE MB [V1|V2|PROVOR] [typical|harsh|real]
#                                                             (only writes a listing)
# Three shapes of surfacing (Tolvane::BenchListing), all timed:
#   typical: ten satellite passes 40 minutes apart, each hearing fourteen
#            transmissions of the float's cycle of messages, one copy in ten
#            damaged, as a float repeating its messages for hours is heard;
#   harsh:   four passes, each hearing every message once, one copy in five
#            damaged: half the copies are new contents, and the work done
#            once per surfacing weighs more per megabyte;
#   real:    three or four passes, each hearing each message once or twice,
#            one copy in ten damaged, as deliveries are.
use v5.36;
use FindBin ();
use lib "$FindBin::RealBin/../lib", "$FindBin::RealBin/../t/lib", "$FindBin::RealBin/lib";
use File::Temp qw(tempdir);
use Time::HiRes qw(time);
use Cwd qw(getcwd);
use Tolvane::Decoder;
use Tolvane::BenchListing qw(listing);

my %PLUGIN = %Tolvane::BenchListing::PLUGIN;
my %NAME   = %Tolvane::BenchListing::NAME;
my %SHAPE  = %Tolvane::BenchListing::SHAPE;
my @SHAPES = qw(typical harsh real);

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
    print {$out} listing($write_type, $write_shape, bytes => $sizes[0] * 1_000_000);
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
            print {$fh} listing($type, $shape, bytes => $mb * 1_000_000);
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
