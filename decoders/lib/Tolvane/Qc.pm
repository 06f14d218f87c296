package Tolvane::Qc;

# The Argo real-time quality-control tests that apply to one profile: the
# global range, pressure increasing, spike and stuck value tests.  Each
# sample [ P, T, S ] gets its flags appended as elements 3, 4 and 5
# (PRES_QC, TEMP_QC, PSAL_QC) on the Argo scale.

use v5.36;
use Tolvane::Limits;

our ($GOOD, $PROBABLY_BAD, $BAD, $MISSING) = (1, 3, 4, 9);
my @VAR = qw(PRES TEMP PSAL);

# Flags the samples (deepest first, as the decoders keep them) in place.
# Returns what was flagged 3 or 4: [ { index, var, flag, test, why } ],
# index into $samples, why the value the test looked at failed it ("PRES
# is below -5.0 dbar"); and for each variable the stuck value test flagged
# whole { var, value, count }.  Samples of a time series (time_series =>
# 1: drift at the parking depth) take the global range test alone, as the
# other tests look at a profile's shape.
sub flag_profile ($samples, $limits, $caption, %opt) {
    my %check = map { $_ => Tolvane::Limits::checker($limits, $caption, $_) }
        qw(qc_pres_bad qc_pres_good qc_temp qc_psal), map { ("qc_spike_${_}_shallow", "qc_spike_${_}_deep") } 'temp', 'psal';
    my $n = @$samples;
    # The flags go straight into the samples, 3 to 5; the test that set a
    # flag, by sample and variable, only where one did.
    my %why;
    my $bad = sub ($i, $v, $flag, $test, $detail) {
        my $smp = $samples->[$i];
        # A bad pressure makes the sample's temperature and salinity bad too.
        for my $w ($v == 0 && $flag == $BAD ? (0, 1, 2) : $v) {
            my $old = $smp->[ 3 + $w ];
            next if $old == $MISSING || $old >= $flag;
            $smp->[ 3 + $w ] = $flag;
            $why{$i}[$w] = [ $test, "$VAR[$v] $detail" ];
        }
    };
    my $breach = \&Tolvane::Limits::breach_words;

    # Global range, which sets every flag first.
    my ($pres_bad, $pres_good, $temp, $psal) = @check{qw(qc_pres_bad qc_pres_good qc_temp qc_psal)};
    my ($plo) = Tolvane::Limits::open_interval($limits, $caption, 'qc_pres_good');
    my ($tlo, $thi) = Tolvane::Limits::open_interval($limits, $caption, 'qc_temp');
    my ($slo, $shi) = Tolvane::Limits::open_interval($limits, $caption, 'qc_psal');
    my $clean = 1;    # every value there and inside every range
    for my $i (0 .. $n - 1) {
        my $smp = $samples->[$i];
        my ($p, $t, $s, @given) = @$smp;
        if (@given) {
            # Flags a plug-in set stand: the tests can only make them worse.
            @$smp[ 3 .. 5 ] = map { defined $smp->[$_] ? ($given[$_] // 0) > $GOOD ? $given[$_] : $GOOD : $MISSING } 0 .. 2;
        }
        # Most samples lie well inside every range: no rule to ask.
        elsif (defined $p && defined $t && defined $s && $p > $plo && $t > $tlo && $t < $thi && $s > $slo && $s < $shi) {
            @$smp[ 3 .. 5 ] = ($GOOD, $GOOD, $GOOD);
            next;
        }
        else {
            @$smp[ 3 .. 5 ] = (defined $p ? $GOOD : $MISSING, defined $t ? $GOOD : $MISSING, defined $s ? $GOOD : $MISSING);
        }
        $clean = 0;
        my $r;
        if (defined $p) {
            if    ($r = $pres_bad->($p))  { $bad->($i, 0, $BAD, 'global range test', $breach->($r)) }
            elsif ($r = $pres_good->($p)) { $bad->($i, 0, $PROBABLY_BAD, 'global range test', $breach->($r)) }
        }
        $bad->($i, 1, $BAD, 'global range test', $breach->($r)) if defined $t && ($r = $temp->($t));
        $bad->($i, 2, $BAD, 'global range test', $breach->($r)) if defined $s && ($r = $psal->($s));
    }

    return (_flagged($samples, \%why), []) if $opt{time_series};

    # Pressure increasing, from the surface down: each pressure must exceed
    # the last one that passed.
    my $last;
    for my $i (reverse 0 .. $n - 1) {
        my $p = $samples->[$i][0];
        next unless defined $p;
        if (defined $last && $p <= $last) {
            $clean = 0;
            $bad->($i, 0, $BAD, 'pressure increasing test', sprintf('is not deeper than %.1f dbar above it', $last));
            next;
        }
        $last = $p;
    }

    # Spike: against the neighbours above and below that have the value.
    my $deep_from = Tolvane::Limits::setting($limits, $caption, 'qc_spike_deep_from', 500);
    for my $v (1, 2) {
        my $name = $v == 1 ? 'temp' : 'psal';
        my ($shallow, $deep) = @check{ "qc_spike_${name}_shallow", "qc_spike_${name}_deep" };
        my $least = (sort { $a <=> $b } map { (Tolvane::Limits::open_interval($limits, $caption, $_))[1] }
                     "qc_spike_${name}_shallow", "qc_spike_${name}_deep")[0];
        my @have = $clean ? 0 .. $n - 1
                 : grep { my $s = $samples->[$_]; defined $s->[$v] && defined $s->[0] && $s->[3] != $BAD } 0 .. $n - 1;
        my @rows = @$samples[@have];
        for my $k (1 .. $#rows - 1) {
            # The test is the same whichever neighbour is above.
            my ($v1, $v2, $v3) = ($rows[ $k - 1 ][$v], $rows[$k][$v], $rows[ $k + 1 ][$v]);
            my $test = abs($v2 - ($v3 + $v1) / 2) - abs(($v3 - $v1) / 2);
            next if $test < $least;
            my $r = ($rows[$k][0] < $deep_from ? $shallow : $deep)->(Tolvane::Limits::decimal($test)) or next;
            $bad->($have[$k], $v, $BAD, 'spike test', sprintf('spike of %.3f %s %s', $test, $r->{unit}, $breach->($r)));
        }
    }

    # Stuck value: every temperature (or salinity) of the profile the same.
    my @stuck;
    my $min = Tolvane::Limits::setting($limits, $caption, 'qc_stuck_min_samples', 3);
    for my $v (1, 2) {
        my @vals = map { $_->[$v] } grep { defined $_->[$v] } @$samples;
        next if @vals < $min || grep { $_ != $vals[0] } @vals;
        $bad->($_, $v, $BAD, 'stuck value test', 'is stuck') for grep { defined $samples->[$_][$v] } 0 .. $n - 1;
        push @stuck, { var => $VAR[$v], value => $vals[0], count => scalar @vals };
    }

    return (_flagged($samples, \%why), \@stuck);
}

# What the tests flagged, sample by sample, but for a stuck variable, which
# is said whole.
sub _flagged ($samples, $why) {
    my @flagged;
    for my $i (sort { $a <=> $b } keys %$why) {
        for my $v (0 .. 2) {
            my ($test, $detail) = @{ $why->{$i}[$v] // next };
            next if $test eq 'stuck value test';
            push @flagged, { index => $i, var => $VAR[$v], flag => $samples->[$i][ 3 + $v ], test => $test, why => $detail };
        }
    }
    return \@flagged;
}

1;

__END__

=head1 NAME

Tolvane::Qc - Argo real-time quality flags for one profile

=head1 DESCRIPTION

C<flag_profile(\@samples, $limits, $caption)> runs the global range,
pressure increasing, spike and stuck value tests with the figures of the
limits table (L<Tolvane::Limits>) and appends to each sample its PRES, TEMP
and PSAL flags: 1 good, 3 probably bad, 4 bad, 9 missing.  With
C<< time_series => 1 >> (drift samples) it runs the global range test alone.  A sample's flag
is the worst any test gives it.  It returns the flags of 3 and 4 with the
test that gave each, and the variables the stuck value test flagged whole.

=cut
