package Tolvane::Graph;

# The per-float SVG: the latest surfacing's profile (temperature and
# salinity against pressure, pressure downwards) and its position fixes.
# Plain SVG 1.1 with no scripts, styles or external fonts, so that browsers
# and rsvg-convert draw the same thing.

use v5.36;

my ($W, $H) = (960, 540);
my %PLOT = (x0 => 80,  x1 => 560, y0 => 100, y1 => 480);    # profile
my %MAP  = (x0 => 660, x1 => 920, y0 => 100, y1 => 340);    # fixes
# Each further profile (a descent after the ascent) gets colours and a dash
# of its own; the first profile's colours are those of the axes.
my @DASH = ('', '6,3', '2,3', '8,3,2,3');
my @T_COLOUR = ('#C0392B', '#E67E22', '#8E44AD', '#7F6000');
my @S_COLOUR = ('#1F5FBF', '#17A589', '#2C3E50', '#5DADE2');
my $FONT = 'font-family="DejaVu Sans, Arial, Helvetica, sans-serif"';
# Parts that the floats of a listing mostly share, each made once a run.
my %AXES;      # pack('d*', the ranges) => the profile plot's axes
my %LEGEND;    # whether a sample and a fix are flagged, and the profiles' labels => the legend

sub esc ($s) {
    $s //= '';
    return $s unless $s =~ /[&<>"'\x00-\x08\x0B\x0C\x0E-\x1F]/;    # most text needs nothing
    $s =~ s/&/&amp;/g; $s =~ s/</&lt;/g; $s =~ s/>/&gt;/g; $s =~ s/"/&quot;/g; $s =~ s/'/&apos;/g;
    $s =~ s/[\x00-\x08\x0B\x0C\x0E-\x1F]//g;    # not allowed in XML 1.0
    return $s;
}

# Tick labels: two decimals at most, no trailing zeros, no "-0".
sub _n ($v) { 0 + sprintf '%.2f', $v }

sub _floor ($x) { my $i = int $x; $i > $x ? $i - 1 : $i }
sub _ceil ($x)  { my $i = int $x; $i < $x ? $i + 1 : $i }

# Round bounds and a step of 1, 2 or 5 times a power of ten.
sub nice_range ($lo, $hi, $count = 5) {
    ($lo, $hi) = ($hi, $lo) if $lo > $hi;
    if ($hi - $lo < 1e-9) { $lo -= 0.5; $hi += 0.5 }
    my $raw = ($hi - $lo) / $count;
    my $mag = 10 ** _floor(log($raw) / log(10));
    my ($step) = grep { $_ * $mag >= $raw * 0.999 } 1, 2, 5, 10;
    $step *= $mag;
    return (_floor($lo / $step + 1e-9) * $step, _ceil($hi / $step - 1e-9) * $step, $step);
}

# The smallest 1, 2 or 5 times a power of ten that is $x (above 0) or more.
sub _round_up ($x) {
    my $mag = 10 ** _floor(log($x) / log(10));
    my ($m) = grep { $_ * $mag >= $x * (1 - 1e-9) } 1, 2, 5, 10;
    return $m * $mag;
}

sub _ticks ($lo, $hi, $step) {
    my @t;
    for (my $v = $lo; $v <= $hi + $step * 1e-6; $v += $step) { push @t, abs($v) < $step * 1e-9 ? 0 : $v }
    return @t;
}

# Coordinates are written to a tenth of a pixel, which is plenty.
sub _text ($x, $y, $s, %a) {
    my $anchor = $a{anchor} // 'start';
    my $size   = $a{size} // 12;
    my $fill   = $a{fill} // '#000000';
    my $extra  = $a{extra} // '';
    return sprintf qq{<text x="%.1f" y="%.1f" font-size="%s" text-anchor="%s" fill="%s" %s%s>%s</text>\n},
        $x, $y, $size, $anchor, $fill, $FONT, $extra, esc($s);
}

sub _line ($x1, $y1, $x2, $y2, $stroke = '#000000', $width = 1, $dash = '') {
    my $d = $dash ? qq{ stroke-dasharray="$dash"} : '';
    return sprintf qq{<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s" stroke-width="%s"%s/>\n},
        $x1, $y1, $x2, $y2, $stroke, $width, $d;
}

sub _frame (%b) {
    return sprintf qq{<rect x="%s" y="%s" width="%s" height="%s" fill="none" stroke="#000000" stroke-width="1"/>\n},
        $b{x0}, $b{y0}, $b{x1} - $b{x0}, $b{y1} - $b{y0};
}

# Broken polylines through the points of a flat list (x, y, x, y, ...): a
# point with no coordinates ends one piece.  Each point is also a dot: a
# zero-length stretch of one path, drawn by its round caps.
sub _polylines ($xy, $stroke, $dash) {
    my @pieces = ($xy);
    if (grep { !defined } @$xy) {
        my @piece;
        @pieces = ();
        for (my $i = 0; $i < @$xy; $i += 2) {
            if (defined $xy->[$i]) { push @piece, @$xy[ $i, $i + 1 ]; next }
            push @pieces, [@piece] if @piece;
            @piece = ();
        }
        push @pieces, \@piece if @piece;
    }
    my ($svg, $dots) = ('', '');
    my $dash_attr = $dash ? qq{ stroke-dasharray="$dash"} : '';
    for my $piece (@pieces) {
        my $points = sprintf join(' ', ('%.1f,%.1f') x (@$piece / 2)), @$piece;
        $svg .= qq{<polyline points="$points" fill="none" stroke="$stroke" stroke-width="1.5"$dash_attr/>\n} if @$piece > 2;
        $dots .= 'M' . ($points =~ s/ /h0M/gr) . 'h0';
    }
    $svg .= qq{<path d="$dots" fill="none" stroke="$stroke" stroke-width="4" stroke-linecap="round"/>\n} if $dots;
    return $svg;
}

# Where values fall on the profile plot, on an axis of range [ low, high,
# step ]: pressure downwards, temperature and salinity across.  A list at a
# time, so that a profile's points cost one call, not one each.
sub _plot_y ($r, @v) {
    my ($lo, $span, $y0, $height) = ($r->[0], $r->[1] - $r->[0], $PLOT{y0}, $PLOT{y1} - $PLOT{y0});
    return map { $y0 + ($_ - $lo) / $span * $height } @v;
}
sub _plot_x ($r, @v) {
    my ($lo, $span, $x0, $width) = ($r->[0], $r->[1] - $r->[0], $PLOT{x0}, $PLOT{x1} - $PLOT{x0});
    return map { $x0 + ($_ - $lo) / $span * $width } @v;
}

# The profile plot's frame, ticks and axis titles for the three ranges.
sub _profile_axes ($prange, $trange, $srange) {
    my $svg = _frame(%PLOT);
    # The top of the axis may lie between ticks (see _profile_plot).
    my ($lo, $hi, $step) = @$prange;
    for my $v (_ticks(_ceil($lo / $step - 1e-9) * $step, $hi, $step)) {
        my ($y) = _plot_y($prange, $v);
        $svg .= _line($PLOT{x0} - 5, $y, $PLOT{x0}, $y) . _line($PLOT{x0}, $y, $PLOT{x1}, $y, '#DDDDDD')
              . _text($PLOT{x0} - 8, $y + 4, _n($v), anchor => 'end', size => 11);
    }
    $svg .= _text(24, ($PLOT{y0} + $PLOT{y1}) / 2, 'Pressure (dbar)', anchor => 'middle',
                  extra => sprintf(' transform="rotate(-90 24 %s)"', _n(($PLOT{y0} + $PLOT{y1}) / 2)));
    for my $axis ([ $trange, '#C0392B', $PLOT{y1}, 1, 'Temperature (degC)' ],
                  [ $srange, '#1F5FBF', $PLOT{y0}, -1, 'Salinity (PSU)' ]) {
        my ($r, $colour, $y, $dir, $title) = @$axis;
        for my $v (_ticks(@$r)) {
            my ($x) = _plot_x($r, $v);
            $svg .= _line($x, $y, $x, $y + 5 * $dir, $colour)
                  . _text($x, $dir > 0 ? $y + 18 : $y - 9, _n($v), anchor => 'middle', size => 11, fill => $colour);
        }
        $svg .= _text(($PLOT{x0} + $PLOT{x1}) / 2, $dir > 0 ? $y + 36 : $y - 26, $title,
                      anchor => 'middle', fill => $colour);
    }
    return $svg;
}

sub _profile_plot ($profiles) {
    my @all = map { @{ $_->{samples} } } @$profiles;
    my @p = grep { defined } map { $_->[0] } @all;
    my @t = grep { defined } map { $_->[1] } @all;
    my @s = grep { defined } map { $_->[2] } @all;
    return _text(($PLOT{x0} + $PLOT{x1}) / 2, ($PLOT{y0} + $PLOT{y1}) / 2,
                 'No profile in this surfacing', anchor => 'middle', size => 16)
           . _frame(%PLOT)
        unless @p && (@t || @s);

    # The pressure axis starts at the surface, or above it.
    my @ps = sort { $a <=> $b } @p;
    my @prange = nice_range($ps[0] < 0 ? $ps[0] : 0, $ps[-1]);
    # A pressure a little below zero (a sensor's offset at the surface)
    # lifts the top just above it, not by a whole step of ticks.
    $prange[0] = -_round_up(-$ps[0]) if $ps[0] < 0 && -_round_up(-$ps[0]) > $prange[0];
    my @trange = @t ? nice_range((sort { $a <=> $b } @t)[0, -1]) : (0, 1, 0.2);
    my @srange = @s ? nice_range((sort { $a <=> $b } @s)[0, -1]) : (0, 1, 0.2);
    my $svg = $AXES{ pack 'd*', @prange, @trange, @srange } //= _profile_axes(\@prange, \@trange, \@srange);
    my $i = 0;
    my ($marks, $labels) = ('', '');
    for my $prof (@$profiles) {
        my ($dash, $tc, $sc) = ($DASH[ $i % @DASH ], $T_COLOUR[ $i % @T_COLOUR ], $S_COLOUR[ $i % @S_COLOUR ]);
        $i++;
        my @samples = @{ $prof->{samples} };
        # The line breaks where samples were lost; each gap says why.
        my %break_before;
        for my $b (@{ $prof->{breaks} // [] }) {
            $break_before{ $b->{before} } = 1;
            my @near = grep { defined } map { $_ >= 0 && $_ < @samples ? $samples[$_][0] : undef } $b->{before} - 1, $b->{before};
            next unless @near;
            my $p = 0;
            $p += $_ for @near;
            $labels .= _text($PLOT{x1} - 6, (_plot_y(\@prange, $p / @near))[0] + 4,
                             "$b->{lost} sample" . ($b->{lost} == 1 ? '' : 's') . " lost: $b->{why}",
                             anchor => 'end', size => 11, fill => '#555555');
        }
        # Each sample's height, for both lines; a sample without a pressure has none.
        my @y = _plot_y(\@prange, map { $_->[0] // 0 } @samples);
        for my $q ([ 1, 4, \@trange, $tc ], [ 2, 5, \@srange, $sc ]) {
            my ($v, $f, $range, $colour) = @$q;
            my (@xy, @marked);
            my @x = _plot_x($range, map { $_->[$v] // 0 } @samples);
            for my $k (0 .. $#samples) {
                my $smp = $samples[$k];
                push @xy, undef, undef if $break_before{$k};
                unless (defined $smp->[0] && defined $smp->[$v]) { push @xy, undef, undef; next }
                # A doubtful or bad pressure puts the value where it may not be.
                my ($fp, $fv) = ($smp->[3] // 0, $smp->[$f] // 0);
                my $flag = $fp == 4 || $fv == 4 ? 4 : $fp == 3 || $fv == 3 ? 3 : 0;
                push @marked, $x[$k], $y[$k] if $flag == 3 || $flag == 4;
                # A bad sample is marked, not joined to its neighbours.
                push @xy, $flag == 4 ? (undef, undef) : ($x[$k], $y[$k]);
            }
            $svg .= _polylines(\@xy, $colour, $dash);
            $marks .= sprintf qq{<circle cx="%.1f" cy="%.1f" r="5" fill="#FFFFFF" stroke="%s" stroke-width="1.5"/>\n},
                @marked[ 2 * $_, 2 * $_ + 1 ], $colour for 0 .. @marked / 2 - 1;
        }
    }
    return $svg . $marks . $labels;
}

# True when a quality flag marks one of the samples: 3 or 4 for any
# variable.  (All the samples' flags in one list, not a call per sample.)
sub _flagged (@samples) {
    return scalar grep { defined && ($_ == 3 || $_ == 4) } map { @$_[ 3 .. 5 ] } @samples;
}

sub _legend ($labels, $flagged, $bad_fix, $x, $y) {
    my $svg = '';
    my $i = 0;
    for my $label (@$labels) {
        my ($dash, $tc, $sc) = ($DASH[ $i % @DASH ], $T_COLOUR[ $i % @T_COLOUR ], $S_COLOUR[ $i % @S_COLOUR ]);
        $i++;
        for my $q ([ $tc, "Temperature, $label" ], [ $sc, "Salinity, $label" ]) {
            $svg .= _line($x, $y - 4, $x + 28, $y - 4, $q->[0], 2, $dash) . _text($x + 36, $y, $q->[1], size => 12);
            $y += 18;
        }
    }
    if ($flagged) {
        $svg .= sprintf(qq{<circle cx="%s" cy="%s" r="5" fill="#FFFFFF" stroke="#000000" stroke-width="1.5"/>\n}, $x + 14, $y - 4)
              . _text($x + 36, $y, 'Sample flagged 3 or 4 by Argo QC', size => 12);
        $y += 18;
    }
    $svg .= sprintf(qq{<circle cx="%s" cy="%s" r="4" fill="#2E7D32"/>\n}, $x + 14, $y - 4)
          . _text($x + 36, $y, 'Argos fix, labelled by class', size => 12);
    if ($bad_fix) {
        $y += 18;
        $svg .= sprintf(qq{<circle cx="%s" cy="%s" r="4" fill="#FFFFFF" stroke="#2E7D32" stroke-width="1.5"/>\n}, $x + 14, $y - 4)
              . _text($x + 36, $y, 'Argos fix flagged 4 (bad) by Argo QC', size => 12);
    }
    return $svg;
}

sub _map ($passes) {
    my @fix = grep { defined $_->{lat} && defined $_->{lon} } @$passes;
    # The parts that are the same for every float are made once a run.
    state $head = _frame(%MAP) . _text(($MAP{x0} + $MAP{x1}) / 2, $MAP{y0} - 10, 'Position fixes',
                                       anchor => 'middle', size => 13);
    state $none = _text(($MAP{x0} + $MAP{x1}) / 2, ($MAP{y0} + $MAP{y1}) / 2, 'No position fix',
                        anchor => 'middle', size => 13);
    state $titles = _text(($MAP{x0} + $MAP{x1}) / 2, $MAP{y1} + 32, 'Longitude (degrees east)', anchor => 'middle', size => 11)
          . _text($MAP{x1} + 12, ($MAP{y0} + $MAP{y1}) / 2, 'Latitude (degrees north)', anchor => 'middle', size => 11,
                  extra => sprintf(' transform="rotate(90 %s %s)"', $MAP{x1} + 12, _n(($MAP{y0} + $MAP{y1}) / 2)));
    my $svg = $head;
    return $svg . $none unless @fix;
    my @lat = sort { $a <=> $b } map { $_->{lat} } @fix;
    my @lon = sort { $a <=> $b } map { $_->{lon} } @fix;
    # Fixes either side of the 180th meridian lie close together: measured
    # from 0 to 360 east they are, and the ticks say -180 to 180 again.
    my @east = sort { $a <=> $b } map { $_ < 0 ? $_ + 360 : $_ } @lon;
    my $wrap = $east[-1] - $east[0] < $lon[-1] - $lon[0];
    @lon = @east if $wrap;
    my $lon_of = $wrap ? sub ($lon) { $lon < 0 ? $lon + 360 : $lon } : sub ($lon) { $lon };
    my ($clat, $clon) = (($lat[0] + $lat[-1]) / 2, ($lon[0] + $lon[-1]) / 2);
    my $k = cos($clat * 3.14159265358979 / 180);
    $k = 0.05 if $k < 0.05;
    # Same ground distance per pixel both ways, with a margin round the fixes.
    my $half = 0.55 * (sort { $b <=> $a } $lat[-1] - $lat[0], ($lon[-1] - $lon[0]) * $k, 0.02)[0];
    my ($w, $h) = ($MAP{x1} - $MAP{x0}, $MAP{y1} - $MAP{y0});
    my $scale = ($w < $h ? $w : $h) / (2 * $half);
    my $mx = sub ($lon) { ($MAP{x0} + $MAP{x1}) / 2 + ($lon - $clon) * $k * $scale };
    my $my = sub ($lat) { ($MAP{y0} + $MAP{y1}) / 2 - ($lat - $clat) * $scale };
    my @lat_r = nice_range($clat - $h / 2 / $scale, $clat + $h / 2 / $scale, 4);
    my @lon_r = nice_range($clon - $w / 2 / $scale / $k, $clon + $w / 2 / $scale / $k, 3);
    for my $v (_ticks(@lat_r)) {
        my $y = $my->($v);
        next if $y < $MAP{y0} - 0.5 || $y > $MAP{y1} + 0.5;
        $svg .= _line($MAP{x0} - 4, $y, $MAP{x0}, $y) . _text($MAP{x0} - 6, $y + 4, _n($v), anchor => 'end', size => 10);
    }
    for my $v (_ticks(@lon_r)) {
        my $x = $mx->($v);
        next if $x < $MAP{x0} - 0.5 || $x > $MAP{x1} + 0.5;
        $svg .= _line($x, $MAP{y1}, $x, $MAP{y1} + 4)
              . _text($x, $MAP{y1} + 16, _n($v > 180 ? $v - 360 : $v), anchor => 'middle', size => 10);
    }
    $svg .= $titles;
    for my $f (@fix) {
        my ($x, $y) = ($mx->($lon_of->($f->{lon})), $my->($f->{lat}));
        # A fix that the position tests flag 4 is drawn hollow, as the data file flags it.
        $svg .= sprintf(($f->{qc} // 0) == 4 ? qq{<circle cx="%.1f" cy="%.1f" r="4" fill="#FFFFFF" stroke="#2E7D32" stroke-width="1.5"/>\n}
                                              : qq{<circle cx="%.1f" cy="%.1f" r="4" fill="#2E7D32"/>\n}, $x, $y)
              . _text($x + 6, $y - 5, $f->{class} // '?', size => 11, fill => '#2E7D32');
    }
    return $svg;
}

# $float: { argos_id, surfacings => [ { surfacing, result } ] }; draws the last.
sub svg_text ($float) {
    my $last = $float->{surfacings}[-1];
    my ($sf, $r) = @{$last}{qw(surfacing result)};
    my $title = $r->{title} // {};
    my $profiles = [ grep { ref $_->{samples} eq 'ARRAY' } @{ $r->{profiles} // [] } ];
    my @labels = map { $_->{label} // 'profile' } @$profiles;
    my $flagged = _flagged(map { @{ $_->{samples} } } @$profiles) ? 1 : 0;
    my $bad_fix = grep({ defined $_->{lat} && defined $_->{lon} && ($_->{qc} // 0) == 4 } @{ $sf->{passes} }) ? 1 : 0;
    my $heading = join ', ', grep { defined && length } $title->{float} // 'Float',
        "Argos ID $float->{argos_id}", $title->{profile}, defined $title->{date} ? "$title->{date} UTC" : undef;

    my $svg = qq{<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n}
        . qq{<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="$W" height="$H" viewBox="0 0 $W $H">\n}
        . '<title>' . esc($heading) . "</title>\n"
        . qq{<rect x="0" y="0" width="$W" height="$H" fill="#FFFFFF"/>\n}
        . _text($W / 2, 30, $heading, anchor => 'middle', size => 17, extra => ' font-weight="bold"')
        . _profile_plot($profiles)
        . _map($sf->{passes})
        . ($LEGEND{ join "\0", $flagged, $bad_fix, map { length . ":$_" } @labels } //= _legend(\@labels, $flagged, $bad_fix, $MAP{x0}, 410))
        . "</svg>\n";
    return $svg;
}

1;

__END__

=head1 NAME

Tolvane::Graph - the per-float SVG graph

=head1 FUNCTIONS

C<svg_text($float)> returns a standalone SVG 1.1 document for the last
surfacing of C<$float> (as the driver holds it: C<argos_id> and
C<surfacings>, each with C<surfacing> and the plug-in's C<result>).
C<nice_range($lo, $hi, $count)> rounds an axis; C<esc> escapes XML text.

=cut
