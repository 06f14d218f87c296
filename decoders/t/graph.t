use v5.36;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/../lib", "$FindBin::Bin/lib";
use Tolvane::Graph;
use Tolvane::TestKit qw(xml_problem);

subtest 'axis ranges' => sub {
    my @cases = (    # lo, hi => lo, hi, step
        [ 0, 2000, 0, 2000, 500 ], [ 2.1, 11.9, 2, 12, 2 ], [ 34.2, 35.6, 34, 36, 0.5 ],
        [ 5, 5, 4.4, 5.6, 0.2 ], [ -0.6, 3.2, -1, 4, 1 ], [ 7, 3, 3, 7, 1 ],
    );
    for my $c (@cases) {
        my ($lo, $hi, @want) = @$c;
        my @got = Tolvane::Graph::nice_range($lo, $hi);
        ok abs($got[0] - $want[0]) < 1e-9 && abs($got[1] - $want[1]) < 1e-9 && abs($got[2] - $want[2]) < 1e-9,
            "$lo..$hi -> @want" or diag "@got";
    }
};

subtest 'the pressure axis starts just above the shallowest sample' => sub {
    my @cases = (    # pressures => tick labels, pressure at the top of the axis
        [ [ -0.6, 1000, 2000 ], '0 500 1000 1500 2000', -1 ],
        [ [ 0, 1000, 2000 ],    '0 500 1000 1500 2000', 0 ],
        [ [ 3, 1000, 2000 ],    '0 500 1000 1500 2000', 0 ],
        [ [ -3, 1000, 2000 ],   '0 500 1000 1500 2000', -5 ],
        [ [ -0.6, 5, 8 ],       '0 2 4 6 8', -1 ],
        [ [ -300, 1000, 2000 ], '-500 0 500 1000 1500 2000', -500 ],
    );
    for my $c (@cases) {
        my ($p, $labels, $top) = @$c;
        my $svg = Tolvane::Graph::svg_text({ argos_id => '18862', surfacings => [ { surfacing => { passes => [] },
            result => { profiles => [ { samples => [ map { [ $_, 5, 35 ] } reverse @$p ] } ] } } ] });
        my (@v, @y);
        while ($svg =~ /<text x="72\.0" y="([\d.]+)" font-size="11" text-anchor="end" fill="#000000"[^>]*>([^<]+)</g) {
            push @y, $1 - 4;
            push @v, $2;
        }
        is "@v", $labels, "@$p: ticks";
        my ($y0) = $svg =~ /<rect x="80" y="([\d.]+)"/;
        my $per_dbar = ($y[-1] - $y[0]) / ($v[-1] - $v[0]);
        my $at = $v[0] - ($y[0] - $y0) / $per_dbar;
        ok abs($at - $top) < 0.5, "@$p: the axis starts at $top" or diag "it starts at $at";
    }
};

is Tolvane::Graph::esc(q{<a & "b" 'c'>}), '&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;', 'XML escaping';

sub graph (%r) {
    my $passes = delete $r{passes} // [ { lat => -68.57, lon => 77.964, class => '2' } ];
    return Tolvane::Graph::svg_text({ argos_id => '18862',
        surfacings => [ { surfacing => { passes => [] }, result => { profiles => [ { samples => [ [ 1, 1, 1 ] ] } ] } },
                        { surfacing => { passes => $passes }, result => \%r } ] });
}

subtest 'documents' => sub {
    my $svg = graph(profiles => [ { label => 'ascent', samples => [ [ 1000, 4.1, 34.6 ], [ 500, 8.2, 34.9 ], [ 5, 15.3, 35.2 ] ] } ],
                    title => { float => 'APEX <V1> & co', profile => 'profile 7', date => '2026-01-04 06:10' });
    is xml_problem($svg), undef, 'well-formed';
    like $svg, qr{<title>APEX &lt;V1&gt; &amp; co, Argos ID 18862, profile 7, 2026-01-04 06:10 UTC</title>}, 'escaped title';
    my ($dots) = $svg =~ /<path d="([^"]*)" fill="none" stroke="#C0392B" stroke-width="4" stroke-linecap="round"/;
    my @cy = map { $_ + 0 } ($dots // '') =~ /M[\d.]+,([\d.]+)h0/g;
    is scalar @cy, 3, 'three temperature points';
    ok $cy[0] > $cy[1] && $cy[1] > $cy[2], 'pressure increases downwards';
    like $svg, qr/Temperature, ascent/, 'legend';
    like $svg, qr{>2</text>}, 'the fix is labelled by its class';

    my $empty = graph(profiles => [], passes => []);
    is xml_problem($empty), undef;
    like $empty, qr/No profile in this surfacing/, 'the latest surfacing is drawn, and it has no profile';
    like $empty, qr/No position fix/;
    like $empty, qr{<title>Float, Argos ID 18862</title>};

    my $holes = graph(profiles => [ { samples => [ [ 100, 3, undef ], [ 90, undef, 34 ], [ 80, 4, 35 ], [ undef, 5, 36 ], [ 70, 6, 37 ] ] } ]);
    is xml_problem($holes), undef;
    unlike $holes, qr/NaN|nan|inf/i, 'missing values are not drawn';
    my @lines = $holes =~ /<polyline points="([^"]*)"/g;
    ok !grep({ split(/ /) < 2 } @lines), 'no one-point polylines';

    is xml_problem(graph(profiles => [ { samples => [ [ 10, 5, 35 ] ] } ],
                         passes => [ map { { lat => 10, lon => 170 + $_ * 5, class => $_ } } 0 .. 3 ])), undef,
        'one sample and fixes spread wide';
};

# Each value of a sample flagged 3 or 4 is marked, as the data file gives
# its flags; a bad one leaves the line.
subtest 'flagged samples are marked' => sub {
    my @cases = (    # what, the middle sample's flags, temperature and salinity marks, points left on the lines
        [ 'a good sample', [ 1, 1, 1 ], 0, 0, 3 ],
        [ 'a probably bad pressure (-2.4 dbar)', [ 3, 1, 1 ], 1, 1, 3 ],
        [ 'a bad pressure', [ 4, 4, 4 ], 1, 1, 2 ],
        [ 'a bad temperature', [ 1, 4, 1 ], 1, 0, 2 ],
        [ 'a probably bad pressure and a bad salinity', [ 3, 1, 4 ], 1, 1, 3 ],
    );
    for my $c (@cases) {
        my ($what, $flags, $t_marks, $s_marks, $t_points) = @$c;
        my $svg = graph(profiles => [ { label => 'ascent', samples => [ [ 500, 6, 34.8, 1, 1, 1 ], [ 100, 9, 35, @$flags ],
                                                                        [ 10, 12, 35.2, 1, 1, 1 ] ] } ]);
        my %marks = map { my $colour = $_; ($colour => scalar(() = $svg =~ /<circle [^>]*r="5" [^>]*stroke="$colour"/g)) }
            '#C0392B', '#1F5FBF';
        my ($dots) = $svg =~ /<path d="([^"]*)" fill="none" stroke="#C0392B" stroke-width="4"/;
        is_deeply [ $marks{'#C0392B'}, $marks{'#1F5FBF'}, scalar(() = ($dots // '') =~ /M/g) ], [ $t_marks, $s_marks, $t_points ],
            "$what: temperature and salinity marks, temperature points on the line";
        is scalar($svg =~ /Sample flagged 3 or 4/), ($t_marks || $s_marks ? 1 : ''), "$what: the legend says so when one is marked";
    }
};

subtest 'a fix flagged 4 is drawn hollow' => sub {
    my $fixes = [ { lat => 10, lon => 30, class => '2', qc => 1 }, { lat => 10.5, lon => 30, class => 'B', qc => 4 },
                  { lat => 10.01, lon => 30, class => '1', qc => 1 } ];
    my $svg = graph(profiles => [], passes => $fixes);
    is xml_problem($svg), undef, 'well-formed';
    my @solid = $svg =~ /<circle cx="[\d.]+" cy="([\d.]+)" r="4" fill="#2E7D32"\/>/g;
    my @hollow = $svg =~ /<circle cx="[\d.]+" cy="([\d.]+)" r="4" fill="#FFFFFF" stroke="#2E7D32"/g;
    is_deeply [ scalar @solid, scalar @hollow ], [ 3, 2 ], 'two good fixes and the legend\'s, one flagged fix and the legend\'s';
    ok $hollow[0] < $solid[0], 'the flagged fix is the northern one';
    like $svg, qr/>Argos fix flagged 4 \(bad\) by Argo QC</, 'the legend says what it is';
    $_->{qc} = 1 for @$fixes;
    unlike graph(profiles => [], passes => $fixes), qr/fill="#FFFFFF" stroke="#2E7D32"|flagged 4/, 'good fixes alone: none hollow, no word of it';
};

subtest 'the map of fixes around the 180th meridian' => sub {
    my @cases = (    # what, fixes' longitudes, the longitude they lie round
        [ 'across the 180th meridian', [ 179.95, -179.96 ], 180 ],
        [ 'three fixes across it',     [ -179.9, 179.8, 179.99 ], 180 ],
        [ 'across Greenwich',          [ -0.05, 0.04 ], 0 ],
        [ 'just east of it',           [ 179.7, 179.9 ], 179.8 ],
    );
    for my $c (@cases) {
        my ($what, $lons, $round) = @$c;
        my $svg = graph(profiles => [], passes => [ map { { lat => 10.5, lon => $_, class => '2' } } @$lons ]);
        is xml_problem($svg), undef, "$what: well-formed";
        my @lat = $svg =~ /font-size="10" text-anchor="end"[^>]*>([^<]+)</g;
        my @lon = $svg =~ /font-size="10" text-anchor="middle"[^>]*>([^<]+)</g;
        ok @lat && !grep({ abs($_ - 10.5) > 0.5 } @lat), "$what: latitudes round the fixes" or diag "@lat";
        # On a circle: 179.9 and -179.9 are 0.2 degrees apart.
        my $off = sub ($v) { my $d = abs($v - $round); $d = abs($d - 360) while $d > 180; $d };
        ok @lon && !grep({ $off->($_) > 0.5 || $_ < -180 || $_ > 180 } @lon), "$what: longitudes round the fixes"
            or diag "@lon";
        my @cx = $svg =~ /<circle cx="([\d.]+)" cy="[\d.]+" r="4" fill="#2E7D32"/g;
        pop @cx;    # the legend's
        ok @cx == @$lons && !grep({ $_ < 660 || $_ > 920 } @cx), "$what: every fix inside the map" or diag "@cx";
    }
};

done_testing;
