#!/usr/bin/perl
# What `tolvane import` costs: a day's listing of 30 APEX floats (about
# 1 MB) and a year of daily listings of the same 30 floats, each float
# surfacing every ten days with its passes in two days' listings, so that
# half the surfacings are completed by a later listing.  Times the import
# against the decoder alone on the same files, and prints the store's size.
# Prints figures; it checks nothing.
#   perl history/bench/import_bench.pl [--program build/tolvane-run] [--days 365]
use v5.36;
use FindBin ();
use lib "$FindBin::RealBin/../../decoders/lib", "$FindBin::RealBin/../../decoders/t/lib";
use File::Temp qw(tempdir);
use Getopt::Long qw(GetOptions);
use Time::HiRes qw(time);
use Tolvane::Apex ();
use Tolvane::TestKit qw(v1_message1 message2 profile_messages listing_text);

my $root = "$FindBin::RealBin/../..";
my ($program, $days) = ("$root/build/tolvane-run", 365);
GetOptions('program=s' => \$program, 'days=i' => \$days) or die "usage: $0 [--program P] [--days N]\n";
die "no program $program: build first (scripts/build build)\n" unless -x $program;
my $decoder = "$root/decoders/APEXreader-v1.pl";
my $FLOATS = 30;

sub when ($t) {
    my @tm = gmtime $t;
    return sprintf '%04d-%02d-%02d %02d:%02d:%02d', $tm[5] + 1900, $tm[4] + 1, @tm[3, 2, 1, 0];
}

# The passes of one surfacing of float $k, cycle $cycle, starting at $t0:
# $passes passes 70 minutes apart, each hearing every message once.
sub surfacing_passes ($k, $cycle, $t0, $passes) {
    my @samples = map { [ 2 + $_ / 8, 34.7 - $_ / 100, 2000 - 28 * $_ ] } 0 .. 70;
    my @msgs = (v1_message1(len => scalar @samples, profile => $cycle % 256, float_id => 1000 + $k), message2(),
                profile_messages('V1', samples => \@samples));
    my @out;
    for my $p (0 .. $passes - 1) {
        my $start = $t0 + 70 * 60 * $p;
        my @heard;
        for my $round (0) {
            push @heard, map { [ when($start + 40 * (@msgs * $round + $_)), 1 + ($_ + $p) % 3, $msgs[$_] ] } 0 .. $#msgs;
        }
        push @out, { id => 42000 + $k, sat => (qw(M N P K))[ $p % 4 ], class => (qw(1 2 3 A))[ ($p + $k) % 4 ],
                     time => when($start), lat => -50 + $k / 3 + $cycle / 50, lon => -170 + 11 * $k + $cycle / 20,
                     messages => \@heard };
    }
    return @out;
}

sub write_file ($path, $text) {
    open my $fh, '>:raw', $path or die "$path: $!\n";
    print {$fh} $text;
    close $fh or die "$path: $!\n";
}

sub run_timed (@cmd) {
    my $t = time;
    my $pid = fork // die "fork: $!\n";
    if (!$pid) {
        open STDOUT, '>', '/dev/null';
        exec @cmd or die "exec $cmd[0]: $!\n";
    }
    waitpid $pid, 0;
    die "@cmd[0..1] failed: $?\n" if $?;
    return time - $t;
}

# The decoder alone, as the import runs it: a private directory per file.
sub decoders_alone ($dir, @files) {
    my $t = 0;
    for my $f (@files) {
        my $d = tempdir(DIR => $dir, CLEANUP => 1);
        system('cp', $f, "$d/temp.txt") == 0 or die;
        chdir $d or die;
        $t += run_timed('perl', $decoder, 'temp.txt');
        chdir $root;
    }
    return $t;
}

sub size_mb (@files) { my $s = 0; $s += -s $_ for @files; $s / 1e6 }

my $dir = tempdir(CLEANUP => 1);
my $epoch0 = 1_256_947_200;    # 2009-10-31 00:00 UTC

say sprintf '%-34s %8s %9s %9s %9s %7s', 'Import', 'MB', 'import s', 'decode s', 's per MB', 'ratio';
sub report ($name, $db, @files) {
    my $mb = size_mb(@files);
    my $import = run_timed($program, 'import', '--db', $db, '--type', 'APEX1', @files);
    my $alone = decoders_alone($dir, @files);
    say sprintf '%-34s %8.2f %9.2f %9.2f %9.2f %7.2f', $name, $mb, $import, $alone, $import / $mb, $import / $alone;
    return $import;
}

# A day: every float surfacing, three passes each.
my $day = "$dir/day.txt";
write_file($day, listing_text(map { surfacing_passes($_, 1, $epoch0 + 600 * $_, 3) } 0 .. $FLOATS - 1));
report('30-float day', "$dir/day.sqlite", $day);
report('the same day again', "$dir/day.sqlite", $day);
say sprintf 'store after a day: %.2f MB', (-s "$dir/day.sqlite") / 1e6;

# A year: each float every ten days, three passes late in the day and three
# more early the next, in that next day's listing.
my @daily = map { '' } 0 .. $days;
for my $k (0 .. $FLOATS - 1) {
    for (my ($d, $cycle) = ($k % 10, 1); $d < $days; $d += 10, $cycle++) {
        my @p = surfacing_passes($k, $cycle, $epoch0 + 86400 * $d + 20 * 3600 + 60 * $k, 6);
        $daily[$d] .= listing_text(@p[0 .. 2]);
        $daily[ $d + 1 ] .= listing_text(@p[3 .. 5]);
    }
}
my @files;
for my $d (0 .. $days - 1) {
    next unless length $daily[$d];
    push @files, sprintf '%s/day-%03d.txt', $dir, $d;
    write_file($files[-1], $daily[$d]);
}
report("a year, $FLOATS floats, " . scalar(@files) . ' files', "$dir/year.sqlite", @files);
my $surfacings = 0;
$surfacings += $1 for `$program floats --db $dir/year.sqlite` =~ /\t(\d+) surfacings?\t/g;
say sprintf 'store after a year: %.2f MB, %d surfacings (%.1f KB each)', (-s "$dir/year.sqlite") / 1e6,
    $surfacings, (-s "$dir/year.sqlite") / 1e3 / ($surfacings || 1);
my $t = time;
run_timed($program, 'export', '--db', "$dir/year.sqlite", '--format', 'geojson', '-o', "$dir/year.geojson");
say sprintf 'export of the year as GeoJSON: %.2f s, %.2f MB', time - $t, (-s "$dir/year.geojson") / 1e6;
