#!/usr/bin/perl
# Whole decoder runs, as Tolvane starts them: `perl APEXreader-v1.pl
# temp.txt` in a directory that links the script, start-up included,
# against a whole-process Perl pass that reads the same file and splits it
# into lines and words.  The two take turns, so that a busy spell of the
# machine falls on both alike.  Prints figures; it checks nothing.
#   perl decoders/bench/process_bench.pl [--type V1|V2|PROVOR ...] [--shape NAME ...]
#        [--big-mb 100] [--hostile-mb 50] [--no-hostile] [--no-listings] [--seconds 3]
#        [--decoders DIR]   (the scripts of another checkout, this one's by default)
# Listings (Tolvane::BenchListing), for each float type:
#   one      one float, one surfacing as deliveries are (three or four
#            passes, one copy in ten damaged, samples of its own)
#   day      a day of 30 floats, one surfacing each
#   1MB      30 floats, as many surfacings as make 1 MB
#   many     300 floats, one surfacing each
#   ten      30 floats, ten surfacings each
#   big      300 floats, as many surfacings as make --big-mb MB
#   typical  the in-process benchmark's typical and harsh shapes, 1 MB
#   harsh
# and hostile inputs of --hostile-mb MB and of 1 MB, for memory and time per MB.
# After the one-surfacing rows, a "start-up" row for each type: Perl
# loading the decoder and its plug-in as the script does, decoding nothing,
# against the same split pass, which is as low as a small run's ratio goes.
# Each row: median and minimum time of the split pass and of the decoder,
# the decoder's spread (interquartile range over median), the median of the
# turns' ratios, "cpu": the median of the decoder's processor time (all its
# processes, to the clock tick) over the split pass's time, and peak memory (GNU time's maximum resident set size,
# "n/a" without /usr/bin/time) and its ratio to the listing's size, which
# only means something well above Perl's own few megabytes.
use v5.36;
use FindBin ();
use lib "$FindBin::RealBin/../lib", "$FindBin::RealBin/../t/lib", "$FindBin::RealBin/lib";
use Cwd qw(abs_path);
use File::Temp qw(tempdir);
use Getopt::Long qw(GetOptions);
use POSIX qw(_exit);
use Time::HiRes qw(time);
use Tolvane::BenchListing qw(listing);

my %NAME   = %Tolvane::BenchListing::NAME;
my %SCRIPT = %Tolvane::BenchListing::SCRIPT;

my (@types, @shapes, $no_hostile, $no_listings, $decoders);
my ($big_mb, $hostile_mb, $seconds) = (100, 50, 3);
GetOptions('type=s' => \@types, 'shape=s' => \@shapes, 'big-mb=f' => \$big_mb,
           'hostile-mb=f' => \$hostile_mb, 'no-hostile' => \$no_hostile, 'no-listings' => \$no_listings, 'seconds=f' => \$seconds,
           'decoders=s' => \$decoders)
    or die "usage: $0 [--type T ...] [--shape S ...] [--big-mb N] [--hostile-mb N] [--no-hostile] [--no-listings] [--seconds S] [--decoders DIR]\n";
@types = qw(V1 V2 PROVOR) unless @types;
$NAME{$_} or die "unknown float type $_\n" for @types;

# name => [ shape, options of the generator ]
my @ROWS = (
    [ one     => real    => floats => 1,   surfacings => 1 ],
    [ day     => real    => floats => 30,  surfacings => 30 ],
    [ '1MB'   => real    => floats => 30,  bytes => 1_000_000 ],
    [ many    => real    => floats => 300, surfacings => 300 ],
    [ ten     => real    => floats => 30,  surfacings => 300 ],
    [ big     => real    => floats => 300, bytes => $big_mb * 1_000_000 ],
    [ typical => typical => floats => 3,   bytes => 1_000_000 ],
    [ harsh   => harsh   => floats => 3,   bytes => 1_000_000 ],
);
my %ROW = map { $_->[0] => $_ } @ROWS;
$ROW{$_} or die "unknown shape $_ (" . join(', ', map { $_->[0] } @ROWS) . ")\n" for @shapes;
@shapes = map { $_->[0] } @ROWS unless @shapes || $no_listings;

# Hostile inputs: name => the text of about $b bytes; their float type is V1's.
my $HEADER = "01234 40000  9 31 M 1 2009-10-31 14:40:00 -60.000   20.000  0.000 401650578\n";
my $HEX4 = "                                     12           34           56           78\n";
my @HOSTILE = (
    [ 'one line of "12 "'     => sub ($b) { ('12 ' x ($b / 3)) . "\n" } ],
    [ 'one message line of "12 "' => sub ($b) { "$HEADER      2009-10-31 14:41:00  1 " . ('12 ' x ($b / 3)) . "\n" } ],
    [ 'a pass twice, each one long message' => sub ($b) { my $p = "$HEADER      2009-10-31 14:41:00  1 " . ('12 ' x ($b / 6)) . "\n";
                                                          $p x 2 } ],
    [ 'hex lines, no date'    => sub ($b) { $HEADER . $HEX4 x ($b / length $HEX4) } ],
    [ 'short messages'        => sub ($b) { my $m = "      2009-10-31 14:41:00  1           12           34\n";
                                            $HEADER . $m x ($b / length $m) } ],
    [ 'pass headers only'     => sub ($b) { my $t = '';
                                            $t .= sprintf "01234 40000  1 31 M 1 2009-%02d-%02d %02d:%02d:00 -60.000   20.000  0.000 401650578\n",
                                                1 + int($_ / 40000) % 12, 1 + int($_ / 1440) % 28, int($_ / 60) % 24, $_ % 60
                                                for 0 .. $b / length($HEADER) - 1;
                                            $t } ],
    [ 'one pass, quoted, CRLF' => sub ($b) { my $l = listing('V1', 'real', floats => 1, surfacings => 1);
                                             $l =~ s/^\d{5} .*\n//mg;
                                             $l = $HEADER . $l x ($b / length $l);
                                             $l =~ s/^/> /mg;
                                             $l =~ s/\n/\r\n/g;
                                             $l } ],
);

my $SPLIT = 'open my $in, "<:raw", $ARGV[0] or die; local $/; my $all = <$in>; my $words = 0; '
          . 'for my $line (split /\n/, $all) { my @w = split " ", $line; $words += @w }';
my $TIME = -x '/usr/bin/time' ? '/usr/bin/time' : undef;

# Runs a command in the current directory, its output thrown away; its
# exit status, wall time and processor time (its own and its children's,
# to the clock tick).
sub run (@cmd) {
    my @before = times;
    my $t = time;
    my $pid = fork // die "fork: $!\n";
    unless ($pid) {
        open STDOUT, '>', '/dev/null';
        open STDERR, '>', '/dev/null';
        { no warnings 'exec'; exec { $cmd[0] } @cmd }
        _exit 127;
    }
    waitpid $pid, 0;
    my ($status, $wall, @after) = ($?, time - $t, times);
    return ($status, $wall, $after[2] + $after[3] - $before[2] - $before[3]);
}

# Peak resident memory of a run, in MB.
sub peak_mb (@cmd) {
    return undef unless $TIME;
    run($TIME, '-f', '%M', '-o', 'peak.txt', @cmd);
    open my $fh, '<', 'peak.txt' or return undef;
    my ($kb) = (<$fh> // '') =~ /(\d+)\s*\z/;
    return defined $kb ? $kb / 1024 : undef;
}

sub _sorted (@v) { sort { $a <=> $b } @v }
sub median (@v) { my @s = _sorted(@v); @s % 2 ? $s[$#s / 2] : ($s[@s / 2 - 1] + $s[@s / 2]) / 2 }
sub quartile_spread (@v) {
    my @s = _sorted(@v);
    my $q = sub ($f) { my $x = $f * $#s; my $i = int $x; $s[$i] + ($x - $i) * (($s[ $i + 1 ] // $s[$i]) - $s[$i]) };
    return $q->(0.75) - $q->(0.25);
}

# Turns of the split pass and a decoder command (a script, or the words
# after perl): at least five, three for a large file, and more while the
# row has run less than $seconds, up to 41.
sub measure (@command) {
    my $mb = (-s 'temp.txt') / 1_000_000;
    my $least = $mb > 20 ? 3 : 5;
    my (@split, @decode, @ratio, @cpu, $status);
    my $until = time + $seconds;
    while (@split < $least || (@split < 41 && time < $until)) {
        my (undef, $s) = run($^X, '-e', $SPLIT, 'temp.txt');
        (my $rc, my $d, my $c) = run($^X, @command);
        $status //= $rc;
        push @cpu, $c / $s;
        push @split, $s;
        push @decode, $d;
        push @ratio, $d / $s;
    }
    # A failing run is quick, and its figures would pass for a fast one.
    warn "the decoder exited with status ${\($status >> 8)}: this row times a failure\n" if $status;
    return { mb => $mb, split => \@split, decode => \@decode, ratio => \@ratio, cpu => \@cpu, status => $status,
             peak => peak_mb($^X, @command), split_peak => peak_mb($^X, '-e', $SPLIT, 'temp.txt') };
}

# Perl code that loads a decoder as its script does, and its plug-in, and
# decodes nothing.
sub startup_code ($type) {
    my $script = do { local $/; open my $fh, '<', "$decoders/$SCRIPT{$type}" or die "$SCRIPT{$type}: $!\n"; <$fh> };
    my ($plugin) = $script =~ /plugin\s*=>\s*'([\w:]+)'/ or die "$SCRIPT{$type}: no plug-in named\n";
    return "BEGIN { unshift \@INC, '$decoders/lib' } use Tolvane::Decoder; Tolvane::Decoder::load_plugin('$plugin')";
}

sub write_listing ($text) {
    open my $out, '>:raw', 'temp.txt' or die "temp.txt: $!\n";
    print {$out} $text;
    close $out or die "temp.txt: $!\n";
}

$decoders = abs_path($decoders // "$FindBin::RealBin/..");
my $dir = tempdir(CLEANUP => 1);
chdir $dir or die "$dir: $!\n";
symlink "$decoders/$_", $_ or die "cannot link $_: $!\n" for values %SCRIPT;

my $ms = sub ($v) { sprintf '%.1f', 1000 * $v };
my $peak = sub ($r) { defined $r->{peak} ? sprintf('%.0f', $r->{peak}) : 'n/a' };
my $times = sub ($r) { defined $r->{peak} ? sprintf('%.1f', $r->{peak} / $r->{mb}) : '-' };
my $FORMAT = "%-8s %-8s %8s %9s %9s %9s %9s %6s %6s %6s %6s %7s %7s %6s %6s\n";
sub heading () {
    printf $FORMAT, 'type', 'shape', 'MB', 'split ms', 'split min', 'dec ms', 'dec min', 'IQR%',
        'ratio', 'IQR', 'cpu', 'ms/MB', 'peak MB', 'xsize', 'exit';
}
sub row ($type, $name, $r) {
    printf $FORMAT, $type, $name, sprintf('%.3f', $r->{mb}), $ms->(median(@{ $r->{split} })),
        $ms->((_sorted(@{ $r->{split} }))[0]), $ms->(median(@{ $r->{decode} })),
        $ms->((_sorted(@{ $r->{decode} }))[0]),
        sprintf('%.0f', 100 * quartile_spread(@{ $r->{decode} }) / median(@{ $r->{decode} })),
        sprintf('%.2f', median(@{ $r->{ratio} })), sprintf('%.2f', quartile_spread(@{ $r->{ratio} })),
        sprintf('%.1f', median(@{ $r->{cpu} })), $ms->(median(@{ $r->{decode} }) / $r->{mb}), $peak->($r), $times->($r), $r->{status} >> 8;
}

chomp(my $load = do { open my $fh, '<', '/proc/loadavg'; <$fh> // '?' });
printf "%s processors, load %s, Perl %vd\n", scalar(grep { /^processor/ } do { open my $fh, '<', '/proc/cpuinfo'; <$fh> }),
    join(' ', (split ' ', $load)[0 .. 2]), $^V;
heading();
my (%result, %hostile, %worst);
for my $name (@shapes) {
    my (undef, $shape, %opt) = @{ $ROW{$name} };
    for my $type (@types) {
        write_listing(listing($type, $shape, %opt));
        my $r = $result{$name}{$type} = measure($SCRIPT{$type}, 'temp.txt');
        row($NAME{$type}, $name, $r);
        my $ratio = median(@{ $r->{ratio} });
        $worst{$name} = [ $ratio, $NAME{$type}, quartile_spread(@{ $r->{ratio} }) ]
            if !$worst{$name} || $ratio > $worst{$name}[0];
    }
    # Where a small run's ratio cannot go below: Perl's start and the
    # compiling of what every run loads, the decoding left out.
    next unless $name eq 'one';
    for my $type (@types) {
        write_listing(listing($type, $shape, %opt));
        row($NAME{$type}, 'start-up', measure('-e', startup_code($type)));
    }
}
unless ($no_hostile) {
    for my $h (@HOSTILE) {
        my ($name, $make) = @$h;
        printf "hostile: %s\n", $name;
        # At 1 MB too, for its time per MB.
        for my $mb ($hostile_mb > 1 ? 1 : (), $hostile_mb) {
            write_listing($make->($mb * 1_000_000));
            my $r = $hostile{$name}{$mb} = measure($SCRIPT{V1}, 'temp.txt');
            row($NAME{V1}, '', $r);
        }
        my $r = $hostile{$name}{$hostile_mb};
        printf "         split pass peak %s MB\n", defined $r->{split_peak} ? sprintf('%.0f', $r->{split_peak}) : 'n/a';
        $worst{"hostile: $name"} = [ median(@{ $r->{ratio} }), $NAME{V1}, quartile_spread(@{ $r->{ratio} }),
                                     defined $r->{peak} ? $r->{peak} / $r->{mb} : undef ];
    }
}
unlink 'temp.txt', 'peak.txt';

print "\n";
my $per_mb = sub ($what, $small, $large) {
    printf "time per MB, %.0f MB against %.1f MB, %s: %.2f (1.00 is linear)\n", $large->{mb}, $small->{mb}, $what,
        (median(@{ $large->{decode} }) / $large->{mb}) / (median(@{ $small->{decode} }) / $small->{mb});
};
for my $type (@types) {
    my ($small, $large) = map { $result{$_}{$type} } '1MB', 'big';
    $per_mb->($NAME{$type}, $small, $large) if $small && $large;
}
for my $h ($hostile_mb > 1 ? @HOSTILE : ()) {
    my ($small, $large) = @{ $hostile{ $h->[0] } // {} }{ 1, $hostile_mb };
    $per_mb->("hostile: $h->[0]", $small, $large) if $small && $large;
}
my @mem = map { my $n = $_; map { my $r = $result{$n}{$_}; $r->{mb} >= 10 && defined $r->{peak} ? [ $r->{peak} / $r->{mb}, "$n, $NAME{$_}" ] : () } @types } @shapes;
printf "highest peak memory against listing size, listings of 10 MB or more: %.1f (%s)\n",
    @{ (sort { $b->[0] <=> $a->[0] } @mem)[0] } if @mem;
for my $name (@shapes, map { "hostile: $_->[0]" } $no_hostile ? () : @HOSTILE) {
    my $w = $worst{$name} or next;
    printf "highest ratio, %s: %.2f (%s, IQR %.2f)%s\n", $name, @$w[0 .. 2],
        defined $w->[3] ? sprintf(', peak memory %.1f times the input', $w->[3]) : '';
}
chdir '/';
