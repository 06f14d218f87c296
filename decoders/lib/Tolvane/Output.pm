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
    _replace($tmp, $path) or do { my $e = $!; unlink $tmp; die "cannot rename $tmp to $path: $e\n" };
}

# Linux's renameat2, for RENAME_EXCHANGE: ext4 writes a file out at once
# when it is renamed over another (0.2 to 1 ms a file, up to a third of a
# float's work), but not when the two swap names; the old file is then
# removed under the new one's former name, mostly before any of it has been
# written out.  Readers see the old file or the new one, as with a rename.
my $renameat2;    # its number here, 0 where there is none or it is refused

sub _replace ($tmp, $path) {
    $renameat2 //= _renameat2();
    # Only over a plain file: a link is replaced, as rename does, and a
    # directory must fail.
    if ($renameat2 && lstat $path && -f _) {
        if (syscall($renameat2, -100, "$tmp", -100, "$path", 2) == 0) {    # AT_FDCWD, RENAME_EXCHANGE
            unlink $tmp;
            return 1;
        }
        # Unless the file went meanwhile (ENOENT, 2 on Linux; %! would load
        # Errno), this file system or kernel has no such call.
        $renameat2 = 0 unless $! == 2;
    }
    return rename $tmp, $path;
}

# The call's number for the machine this perl runs as, from its ELF header
# (64-bit, little-endian; the machine's code): the Config module would cost
# more to load than the call saves.
my %RENAMEAT2 = (62 => 316, 183 => 276, 243 => 276);    # x86-64, AArch64, RISC-V

sub _renameat2 () {
    return 0 unless $^O eq 'linux' && open my $fh, '<:raw', '/proc/self/exe';
    return 0 unless (read($fh, my $header, 20) // 0) == 20;
    my ($class, $order, $machine) = unpack 'x4 C C x12 v', $header;
    return $class == 2 && $order == 1 && $RENAMEAT2{$machine} || 0;
}

# An empty body line would end the section early, and a line break inside a
# line would start a new one: neither may reach the file.
sub _clean ($line) {
    return ' ' unless defined $line && length $line;
    $line =~ s/[\r\n]+/ /g if $line =~ tr/\r\n//;    # counting is cheaper than substituting
    return $line;
}

# The summary's first line when the messages look like another float
# type's: outside any section, so that the panels never show it.
sub suggested_line ($caption) { "Suggested float type: $caption\n" }

# One section of the summary, as THE SUMMARY below describes it.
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
    return $r->{property_lines} //= [ map { property_line(@$_[0, 1]) } @{ $r->{properties} // [] } ];
}

sub position_line ($pass) {
    return sprintf '%s %8.3f %8.3f  %s', $pass->{time_text} // '????-??-?? ??:??:??',
        $pass->{lat}, $pass->{lon}, $pass->{class} // '-';
}

# Distinct location fixes of a float's passes, in time order, each
# [ time, position line, pass ].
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

# When a surfacing without a readable message began or ended: its passes'
# headers and the times of its unreadable messages, which were heard then.
sub span_of ($sf, $which) {
    my @t = grep { defined } map { $_->{$which} } @{ $sf->{listing_passes} // [] };
    my $t = shift @t;
    for (@t) { $t = $_ if $which eq 'start' ? $_ < $t : $_ > $t }
    return $t;
}

# When a surfacing began, as a listing writes a time: its first readable
# message, else span_of's start.
sub first_time_text ($sf) {
    return $sf->{messages}[0]{time_text} // 'time unknown' if $sf->{messages}[0];
    my $t = span_of($sf, 'start') // return 'time unknown';
    return Tolvane::Listing::time_text_of($t);
}

# The same passes alone, for the JSON file: its fixes are the summary's.
sub fixes (@passes) { map { $_->[2] } _fixes(@passes) }

# $floats: [ { argos_id, surfacings => [ { surfacing, result } ] } ]
sub summary_text ($floats, %opt) {
    unless (@$floats) {
        my @why = $opt{no_input_reason} // 'No Argos pass found in the input';
        push @why, 'This looks like a DIAG listing, not a pass listing' if $opt{looks_like_diag};
        push @why, @{ $opt{notes} // [] };
        return section('Position Information Summary', 'Date Time(UTC) Latitude Longitude Class')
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
    my $text = section('Position Information Summary', 'Date Time(UTC) Latitude Longitude Class',
                       @head, (@fixes ? map { $_->[1] } @fixes : 'No location fix'));

    my (@counts, @props);
    push @counts, @{ $f->{notes} } if $f->{notes};
    for my $s (@surf) {
        my $when = first_time_text($s->{surfacing});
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

# A pass's latitude and longitude for the passes table: a position that no
# place has as it was sent, to stand beside its flag.
sub _position ($p) {
    my ($lat, $lon) = $p->{bad_position} ? @{ $p->{bad_position} } : @$p{qw(lat lon)};
    return (_num($lat, '%.3f'), _num($lon, '%.3f'));
}

# A line of the data file's "Messages": when and how many copies, then the
# verdict, label and hex of their content, each one word under its column
# title ("good, used" is "good,used", "msg 1" is "msg-1", the hex digits
# have no blanks).
my %WORD;
sub _word ($text) { $WORD{$text} //= $text =~ s/, /,/gr =~ tr/ /-/r }

sub _samples ($n) { $n == 1 ? '1 sample' : "$n samples" }

sub _copy_start ($m) { sprintf '%-19s %6s', $m->{time_text} // '- -', $m->{copies} // '-' }

sub _copy_end ($v) {
    return sprintf "  %-14s %-12s %s\n", _word($v->{verdict} // '-'), _word($v->{label} // '-'),
        length($v->{hex} // '') ? $v->{hex} =~ tr/ //dr : '-';
}

# The text data file of one float.  It runs over every copy and every
# sample, so it appends to one string rather than collecting lines.
sub data_text ($float) {
    my @surf = @{ $float->{surfacings} };
    my $out = "Argos ID $float->{argos_id}: " . scalar(@surf) . ' surfacing' . (@surf == 1 ? '' : 's') . "\n\n";
    my $i = 0;
    for my $s (@surf) {
        my ($sf, $r) = @{$s}{qw(surfacing result)};
        $i++;
        $out .= "Surfacing $i of " . scalar(@surf) . ', first message ' . first_time_text($sf) . "\n\n";

        my $passes_at = length $out;
        $out .= "Passes\n" . sprintf("%-19s %-3s %-5s %8s %9s %2s\n", 'Date_UTC Time_UTC', 'Sat', 'Class', 'Latitude', 'Longitude', 'QC');
        for my $p (@{ $sf->{passes} }) {
            $out .= sprintf("%-19s %-3s %-5s %8s %9s %2s\n", $p->{time_text} // '- -', $p->{satellite} // '-',
                            $p->{class} // '-', _position($p), $p->{qc} // '-');
        }
        # Passes with an error ellipse (few listings give one) get the wider table.
        substr($out, $passes_at) = _passes_with_ellipse($sf->{passes}) if grep { defined $_->{error_radius} } @{ $sf->{passes} };
        $out .= "\n";

        # Verdicts and labels are one word each, the hex digits one word, so
        # that each column of a row is one word under its title.
        $out .= "Messages\n" . sprintf("%-19s %6s  %-14s %-12s %s\n", 'Date_UTC Time_UTC', 'Copies', 'Verdict', 'Label', 'Hex');
        # A variant for each message: the end of the line is the variant's,
        # formatted once for all its copies.
        my ($msgs, $vars) = ($sf->{messages}, $r->{variants});
        for my $i (0 .. ($vars ? $#$vars : -1)) {
            my $v = $vars->[$i];
            $out .= _copy_start($msgs->[$i]) . ($v->{line} //= _copy_end($v));
        }
        $out .= _copy_start($_) . _copy_end($_) for @{ $r->{messages} // [] };
        $out .= "Unreadable messages: $sf->{unreadable}\n" if $sf->{unreadable};
        $out .= no_count_line($sf->{implausible_copies}) . "\n" if $sf->{implausible_copies};
        $out .= "\n";

        $out .= join "\n", 'Properties', @{ _property_lines($r) }, '', 'Message counts', @{ $r->{counts} // [] }, '', '';

        for my $prof (@{ $r->{profiles} // [] }) {
            $out .= 'Profile ' . ($prof->{label} // '') . ': ' . _samples(scalar @{ $prof->{samples} }) . "\n";
            for my $b (@{ $prof->{breaks} // [] }) {
                $out .= "Lost before sample " . ($b->{before} + 1) . ': ' . _samples($b->{lost}) . " ($b->{why})\n";
            }
            $out .= "PRES TEMP PSAL PRES_QC TEMP_QC PSAL_QC\n";
            for my $smp (@{ $prof->{samples} }) {
                $out .= defined $smp->[0] && defined $smp->[1] && defined $smp->[2] && defined $smp->[5]
                    ? sprintf("%.1f %.3f %.3f %d %d %d\n", @$smp[ 0 .. 5 ])
                    : join(' ', _num($smp->[0], '%.1f'), _num($smp->[1], '%.3f'), _num($smp->[2], '%.3f'),
                           map { $_ // 0 } @$smp[ 3 .. 5 ]) . "\n";    # 0: no QC performed
            }
            $out .= "\n";
        }
        if (my $extra = $r->{extra_data}) {
            $out .= join('', map { "$_\n" } @$extra) . "\n" if @$extra;
        }
    }
    return $out;
}

# The line, in the counts and the data file, for messages whose copy count
# no pass can hold.
sub no_count_line ($n) { "Unreadable messages: $n (copy count over $Tolvane::Listing::MAX_COPIES or below 0)" }

# The passes table with the error ellipse of the fixes that have one
# (metres, degrees), for the passes of a listing that gives it.
sub _passes_with_ellipse ($passes) {
    my $out = "Passes\n" . sprintf("%-19s %-3s %-5s %8s %9s %2s %8s %8s %8s %6s\n", 'Date_UTC Time_UTC', 'Sat', 'Class',
        'Latitude', 'Longitude', 'QC', 'Radius', 'SemiMaj', 'SemiMin', 'Orient');
    for my $p (@$passes) {
        $out .= sprintf("%-19s %-3s %-5s %8s %9s %2s %8s %8s %8s %6s\n", $p->{time_text} // '- -', $p->{satellite} // '-',
            $p->{class} // '-', _position($p), $p->{qc} // '-',
            map { defined $p->{$_} ? sprintf('%.0f', $p->{$_}) : '-' } qw(error_radius semi_major semi_minor orientation));
    }
    return $out;
}

1;

__END__

=head1 NAME

Tolvane::Output - summary, text data file and atomic file writing

=head1 THE SUMMARY

"summary.txt" is what the window reads into its panels.  It is made of
sections, each a header line, one column line that the window drops, the
body lines, and an empty line that ends the section (the end of the file
ends one too).  Lines outside a section are ignored.  Per float, in the
order of first appearance in the listing:

    Position Information Summary   one line per distinct location fix, in time order,
                                   or "No location fix"
    Message Counts                 the plug-in's counts of each surfacing
    Float Properties               "%-31s: %s" lines: name, value
    Service Argos ID               the Argos ID

With several floats each section's body starts with the line "Argos ID
<id>" (the properties with an "Argos ID" property line), and with several
surfacings of a float each surfacing's counts and properties start with a
"Surfacing <time of its first message>" line.  A body line is never empty
and holds no line break (an empty line is written as one blank), so that
no line can end a section early.  With no float the three first sections
say why, in "Message Counts".

When the messages of the listing's first float look like those of another
float type, the summary's first line, before any section, is "Suggested
float type: " and that type's name as the window offers it ("APEX V1",
"APEX V2" or "PROVOR SBE STANDARD"), once for the whole run.  The first lines of each surfacing's
"Float Properties" are its warnings, "Warning" lines.

=head1 FUNCTIONS

C<summary_text(\@floats, %opt)> returns the summary.  With no float it says
why (option C<no_input_reason>, default "No Argos pass found in the
input"; option C<looks_like_diag> adds that the listing looks like a DIAG
listing).

C<float_summary($float, $multi)> is one float's part of it.
C<data_text($float)> returns the text data file of one float, and
C<write_atomic($path, $text)> writes a file through a temporary name.

=cut
