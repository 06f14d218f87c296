package Tolvane::Output;

# Writers for the three files a decoder leaves in the working directory:
# the summary read by the window, the per-float text data file and its graph
# (the graph is in Tolvane::Graph).

use v5.36;

# Writes beside the target and renames, so that a reader never sees half a
# file.  Dies with a one-line reason.
sub write_atomic ($path, $text) {
    my $tmp = "$path.part$$";
    # The text's bytes; a wide character (none is expected) goes as UTF-8.
    utf8::encode($text) unless utf8::downgrade($text, 1);
    open my $fh, '>:raw', $tmp or die "cannot write $tmp: $!\n";
    # The whole text in as few calls as the system takes, not 8 KB at a time.
    my ($at, $ok) = (0, 1);
    while ($at < length $text) {
        my $n = syswrite $fh, $text, length($text) - $at, $at;
        # Nothing written at all: the disk is full.  (Errno is loaded only then.)
        unless ($n) { require Errno; $! ||= Errno::ENOSPC(); $ok = 0; last }
        $at += $n;
    }
    $ok = close($fh) && $ok;
    unless ($ok) { my $e = $!; unlink $tmp; die "cannot write $path: $e\n" }
    rename $tmp, $path or do { my $e = $!; unlink $tmp; die "cannot rename $tmp to $path: $e\n" };
}

# An empty body line would end the section early, and a line break inside a
# line would start a new one: neither may reach the file.
sub _clean ($line) {
    return ' ' unless defined $line && length $line;
    $line =~ s/[\r\n]+/ /g if $line =~ tr/\r\n//;    # counting is cheaper than substituting
    return $line;
}

# One section: header, the column line the reader drops, body, empty line.
sub section ($header, $columns, @body) {
    # Most bodies need no cleaning: look before cleaning line by line.
    @body = map { _clean($_) } @body if grep { !defined || !length || tr/\r\n// } @body;
    return join("\n", $header, _clean($columns), @body) . "\n\n";
}

sub property_line ($name, $value) {
    return sprintf '%-31s: %s', $name, $value // '';
}

# A result's property lines, which both the summary and the data file
# write: formatted once, kept in the result.
sub _property_lines ($r) {
    return $r->{property_lines} //= [ map { sprintf '%-31s: %s', $_->[0], $_->[1] // '' } @{ $r->{properties} // [] } ];
}

sub position_line ($pass) {
    return sprintf '%s %8.3f %8.3f  %s', $pass->{time_text} // '????-??-?? ??:??:??',
        $pass->{lat}, $pass->{lon}, $pass->{class} // '-';
}

# Distinct location fixes of a float's passes, in time order.
sub fixes (@passes) {
    return map { $_->[2] } _fixes(@passes);
}

# The same as [ time, position line, pass ], for a caller that writes the lines.
sub _fixes (@passes) {
    my (%seen, @fixes);
    for my $p (@passes) {
        next unless defined $p->{lat} && defined $p->{lon};
        my $line = position_line($p);
        next if $seen{$line}++;
        push @fixes, [ $p->{time} // 0, $line, $p ];
    }
    return sort { $a->[0] <=> $b->[0] || $a->[1] cmp $b->[1] } @fixes;
}

# $floats: [ { argos_id, surfacings => [ { surfacing, result } ] } ]
sub summary_text ($floats, %opt) {
    unless (@$floats) {
        my @why = $opt{no_input_reason} // 'No Argos pass found in the input';
        push @why, 'This looks like a DIAG listing, not a pass listing' if $opt{looks_like_diag};
        return section('Position Information Summary', 'Date Time Latitude Longitude Class')
             . section('Message Counts', 'Message counts', @why)
             . section('Float Properties', 'Property: value');
    }
    my $multi = @$floats > 1;
    return join '', map { float_summary($_, $multi) } @$floats;
}

# One float's sections of the summary; with $multi, each names the float,
# as one of several in the listing.
sub float_summary ($f, $multi) {
    my @surf = @{ $f->{surfacings} };
    my @head = $multi ? ("Argos ID $f->{argos_id}") : ();
    my @fixes = _fixes(map { @{ $_->{surfacing}{passes} } } @surf);
    my $text = section('Position Information Summary', 'Date Time Latitude Longitude Class',
                       @head, (@fixes ? map { $_->[1] } @fixes : 'No location fix'));

    my (@counts, @props);
    for my $s (@surf) {
        my $when = $s->{surfacing}{messages}[0] ? $s->{surfacing}{messages}[0]{time_text}
                 : $s->{surfacing}{passes}[0]{time_text} // 'time unknown';
        if (@surf > 1) {
            push @counts, "Surfacing $when";
            push @props, property_line('Surfacing', $when);
        }
        push @counts, @{ $s->{result}{counts} // [] };
        push @props, @{ _property_lines($s->{result}) };
    }
    $text .= section('Message Counts', 'Message counts', @head, @counts);
    $text .= section('Float Properties', 'Property: value',
                     ($multi ? property_line('Argos ID', $f->{argos_id}) : ()), @props);
    $text .= section('Service Argos ID', 'Argos ID', $f->{argos_id});
    return $text;
}

sub _num ($v, $fmt) { defined $v ? sprintf($fmt, $v) : 'NaN' }

# The text data file of one float.  It runs over every copy and every
# sample, so it appends to one string rather than collecting lines.
sub data_text ($float) {
    my @surf = @{ $float->{surfacings} };
    my $out = "Argos ID $float->{argos_id}: " . scalar(@surf) . ' surfacing' . (@surf == 1 ? '' : 's') . "\n\n";
    my $i = 0;
    for my $s (@surf) {
        my ($sf, $r) = @{$s}{qw(surfacing result)};
        $i++;
        my $when = $sf->{messages}[0] ? $sf->{messages}[0]{time_text} : 'no message';
        $out .= "Surfacing $i of " . scalar(@surf) . ", first message $when\n\n";

        $out .= "Passes\n" . sprintf("%-19s %-3s %-5s %8s %9s\n", 'Time', 'Sat', 'Class', 'Latitude', 'Longitude');
        for my $p (@{ $sf->{passes} }) {
            $out .= defined $p->{lat} && defined $p->{lon}
                ? sprintf("%-19s %-3s %-5s %8.3f %9.3f\n", $p->{time_text} // '-', $p->{satellite} // '-',
                          $p->{class} // '-', $p->{lat}, $p->{lon})
                : sprintf("%-19s %-3s %-5s %8s %9s\n", $p->{time_text} // '-', $p->{satellite} // '-',
                          $p->{class} // '-', _num($p->{lat}, '%.3f'), _num($p->{lon}, '%.3f'));
        }
        $out .= "\n";

        $out .= "Messages\n" . sprintf("%-19s %6s  %-14s %-12s %s\n", 'Time', 'Copies', 'Verdict', 'Label', 'Hex');
        # A variant for each message: the end of the line is the variant's,
        # formatted once for all its copies.
        my ($msgs, $vars) = ($sf->{messages}, $r->{variants});
        for my $i (0 .. ($vars ? $#$vars : -1)) {
            my ($m, $v) = ($msgs->[$i], $vars->[$i]);
            $out .= sprintf('%-19s %6s%s', $m->{time_text} // '-', $m->{copies} // '-', $v->{line} //=
                sprintf("  %-14s %-12s %s\n", $v->{verdict} // '-', $v->{label} // '-', $v->{hex} // ''));
        }
        for my $m (@{ $r->{messages} // [] }) {
            if (ref $m eq 'ARRAY') {
                # [ time_text, copies, variant ]: the end of the line is the
                # variant's, formatted once for all its copies.
                my $v = $m->[2];
                $out .= sprintf('%-19s %6s', $m->[0] // '-', $m->[1] // '-') . ($v->{line} //=
                    sprintf("  %-14s %-12s %s\n", $v->{verdict} // '-', $v->{label} // '-', $v->{hex} // ''));
                next;
            }
            $out .= sprintf("%-19s %6s  %-14s %-12s %s\n", $m->{time_text} // '-', $m->{copies} // '-',
                $m->{verdict} // '-', $m->{label} // '-', $m->{hex} // '');
        }
        $out .= "Unreadable messages: $sf->{unreadable}\n" if $sf->{unreadable};
        $out .= "\n";

        $out .= join "\n", 'Properties', @{ _property_lines($r) }, '', 'Message counts', @{ $r->{counts} // [] }, '', '';

        for my $prof (@{ $r->{profiles} // [] }) {
            $out .= 'Profile ' . ($prof->{label} // '') . ': ' . scalar(@{ $prof->{samples} }) . " samples\n"
                  . "PRES TEMP PSAL\n";
            for my $smp (@{ $prof->{samples} }) {
                $out .= defined $smp->[0] && defined $smp->[1] && defined $smp->[2]
                    ? sprintf("%.1f %.3f %.3f\n", @$smp)
                    : join(' ', _num($smp->[0], '%.1f'), _num($smp->[1], '%.3f'), _num($smp->[2], '%.3f')) . "\n";
            }
            $out .= "\n";
        }
        if (my $extra = $r->{extra_data}) {
            $out .= join('', map { "$_\n" } @$extra) . "\n" if @$extra;
        }
    }
    return $out;
}

1;

__END__

=head1 NAME

Tolvane::Output - summary, text data file and atomic file writing

=head1 FUNCTIONS

C<summary_text(\@floats, %opt)> returns the summary: per float the sections
"Position Information Summary", "Message Counts", "Float Properties" and
"Service Argos ID", each a header line, one column line, the body and an
empty line.  With no float it says why in "Message Counts" (option
C<no_input_reason>, default "No Argos pass found in the input").

C<float_summary($float, $multi)> is one float's part of it.
C<data_text($float)> returns the text data file of one float, and
C<write_atomic($path, $text)> writes a file through a temporary name.

=cut
