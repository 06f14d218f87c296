package Tolvane::Qc;

# The Argo real-time quality-control tests that apply to one profile: the
# global range, pressure increasing, spike and stuck value tests.  Each
# sample [ P, T, S ] gets its flags appended as elements 3, 4 and 5
# (PRES_QC, TEMP_QC, PSAL_QC) on the Argo scale.

use v5.36;
use Tolvane::Limits;

our ($GOOD, $PROBABLY_BAD, $BAD, $MISSING) = (1, 3, 4, 9);
my @VAR = qw(PRES TEMP PSAL);

sub _worse ($flags, $i, $flag, $why, $test) {
    return if $flags->[$i] == $MISSING || $flags->[$i] >= $flag;
    $flags->[$i] = $flag;
    $why->[$i] = $test;
}

# Flags the samples (deepest first, as the decoders keep them) in place.
# Returns what was flagged 3 or 4: [ { index, var, flag, test } ], index
# into $samples, and a line for each variable the stuck value test flagged
# whole.
sub flag_profile ($samples, $limits, $caption) {
    my $lim = sub ($key, $value) { Tolvane::Limits::broken($limits, $caption, $key, $value) };
    my $set = sub ($key, $default) { Tolvane::Limits::setting($limits, $caption, $key, $default) };
    my $n = @$samples;
    # Per sample: flags and the test that set each, for P, T and S.
    my @f = map { my $s = $_; [ map { defined $s->[$_] ? $GOOD : $MISSING } 0 .. 2 ] } @$samples;
    my @why = map { [ (undef) x 3 ] } @$samples;
    my $bad = sub ($i, $v, $flag, $test) {
        _worse($f[$i], $v, $flag, $why[$i], $test);
        # A bad pressure makes the sample's temperature and salinity bad too.
        if ($v == 0 && $flag == $BAD) { _worse($f[$i], $_, $flag, $why[$i], $test) for 1, 2 }
    };

    # Global range.
    for my $i (0 .. $n - 1) {
        my ($p, $t, $s) = @{ $samples->[$i] };
        if (defined $p) {
            if    ($lim->('qc_pres_bad', $p))  { $bad->($i, 0, $BAD, 'global range test') }
            elsif ($lim->('qc_pres_good', $p)) { $bad->($i, 0, $PROBABLY_BAD, 'global range test') }
        }
        $bad->($i, 1, $BAD, 'global range test') if defined $t && $lim->('qc_temp', $t);
        $bad->($i, 2, $BAD, 'global range test') if defined $s && $lim->('qc_psal', $s);
    }

    # Pressure increasing, from the surface down: each pressure must exceed
    # the last one that passed.
    my $last;
    for my $i (reverse 0 .. $n - 1) {
        my $p = $samples->[$i][0];
        next unless defined $p;
        if (defined $last && $p <= $last) { $bad->($i, 0, $BAD, 'pressure increasing test'); next }
        $last = $p;
    }

    # Spike: against the neighbours above and below that have the value.
    my $deep_from = $set->('qc_spike_deep_from', 500);
    for my $v (1, 2) {
        my $name = $v == 1 ? 'temp' : 'psal';
        my @have = grep { defined $samples->[$_][$v] && defined $samples->[$_][0] && $f[$_][0] != $BAD } 0 .. $n - 1;
        for my $k (1 .. $#have - 1) {
            my ($below, $i, $above) = @have[ $k - 1, $k, $k + 1 ];    # deepest first
            my ($v1, $v2, $v3) = map { $samples->[$_][$v] } $above, $i, $below;
            my $test = abs($v2 - ($v3 + $v1) / 2) - abs(($v3 - $v1) / 2);
            my $key = "qc_spike_${name}_" . ($samples->[$i][0] < $deep_from ? 'shallow' : 'deep');
            $bad->($i, $v, $BAD, 'spike test') if $lim->($key, $test);
        }
    }

    # Stuck value: every temperature (or salinity) of the profile the same.
    my @stuck;
    my $min = $set->('qc_stuck_min_samples', 3);
    for my $v (1, 2) {
        my @vals = map { $_->[$v] } grep { defined $_->[$v] } @$samples;
        next if @vals < $min || grep { $_ != $vals[0] } @vals;
        $bad->($_, $v, $BAD, 'stuck value test') for grep { defined $samples->[$_][$v] } 0 .. $n - 1;
        push @stuck, { var => $VAR[$v], value => $vals[0], count => scalar @vals };
    }

    my @flagged;
    for my $i (0 .. $n - 1) {
        @{ $samples->[$i] }[ 3 .. 5 ] = @{ $f[$i] };
        for my $v (0 .. 2) {
            next unless $f[$i][$v] == $BAD || $f[$i][$v] == $PROBABLY_BAD;
            next if $why[$i][$v] eq 'stuck value test';
            push @flagged, { index => $i, var => $VAR[$v], flag => $f[$i][$v], test => $why[$i][$v] };
        }
    }
    return (\@flagged, \@stuck);
}

1;

__END__

=head1 NAME

Tolvane::Qc - Argo real-time quality flags for one profile

=head1 DESCRIPTION

C<flag_profile(\@samples, $limits, $caption)> runs the global range,
pressure increasing, spike and stuck value tests with the figures of the
limits table (L<Tolvane::Limits>) and appends to each sample its PRES, TEMP
and PSAL flags: 1 good, 3 probably bad, 4 bad, 9 missing.  A sample's flag
is the worst any test gives it.  It returns the flags of 3 and 4 with the
test that gave each, and the variables the stuck value test flagged whole.

=cut
