#!/usr/bin/env perl
# Turns a TopoJSON file's polygons into plain rings: one ring a line,
# "lon,lat lon,lat ...", degrees with two decimals. Run once, output committed.
# Usage: perl topojson_rings.pl land-110m.json land > land-110m.txt
use v5.36;
use JSON::PP;

my ($file, $object) = @ARGV;
die "usage: $0 FILE.json OBJECT\n" unless defined $object;
open my $in, '<:raw', $file or die "$file: $!\n";
my $topo = decode_json(do { local $/; <$in> });
my ($sx, $sy) = $topo->{transform} ? $topo->{transform}{scale}->@* : (1, 1);
my ($tx, $ty) = $topo->{transform} ? $topo->{transform}{translate}->@* : (0, 0);

# Arcs are delta-encoded in quantized units when there is a transform.
my @arcs = map {
    my ($x, $y) = (0, 0);
    [ map {
        if ($topo->{transform}) { $x += $_->[0]; $y += $_->[1] } else { ($x, $y) = @$_ }
        [ $x * $sx + $tx, $y * $sy + $ty ]
    } @$_ ]
} $topo->{arcs}->@*;

sub ring ($indices) {
    my @points;
    for my $i (@$indices) {
        my @arc = $i >= 0 ? $arcs[$i]->@* : reverse $arcs[~$i]->@*;
        shift @arc if @points; # each arc starts where the one before ended
        push @points, @arc;
    }
    return \@points;
}

sub polygons ($geometry) {
    my $t = $geometry->{type};
    return map { polygons($_) } $geometry->{geometries}->@* if $t eq 'GeometryCollection';
    return $geometry->{arcs} if $t eq 'Polygon';
    return $geometry->{arcs}->@* if $t eq 'MultiPolygon';
    return;
}

my $root = $topo->{objects}{$object} or die "$file: no object '$object'\n";
for my $polygon (polygons($root)) {
    for my $indices (@$polygon) {
        my @out;
        for my $p (ring($indices)->@*) {
            my $text = sprintf '%.2f,%.2f', @$p;
            $text =~ s/(\.\d*?)0+(?=,|$)/$1/g; # trailing zeros of the decimals only
            $text =~ s/\.(?=,|$)//g;
            push @out, $text unless @out && $out[-1] eq $text;
        }
        say join ' ', @out if @out >= 4;
    }
}
