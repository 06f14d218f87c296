package Tolvane::Form::Csv;

# The web service's CSV answer: a header row that names the columns, then
# one row per message copy, the pass's fields repeated on each.  Columns
# are found by name, since the set changes with the request; rows may be
# longer than the header (decoded sensor groups follow the named columns).

use v5.36;
use Tolvane::Form;

# Column names as the reader uses them, by their letters and digits in
# lower case, so that "Platform ID" and "platformId" are one column.
my %COLUMN = map { (lc($_) =~ s/[^a-z0-9]//gr => $_) } qw(programNumber platformId satellite
    bestMsgDate locationDate latitude longitude locationClass errorRadius semiMajor semiMinor
    orientation bestDate date compression rawData);

sub _fields ($line, $sep) {
    return split /\Q$sep\E/, $line, -1 if index($line, '"') < 0;
    # Every field quoted, none holding a quote: the service's rows.
    if (substr($line, 0, 1) eq '"') {
        my $inner = substr $line, 1, length($line) - (substr($line, -1) eq $sep ? 3 : 2);
        my @f = split /"\Q$sep\E"/, $inner, -1;
        return @f unless grep { index($_, '"') >= 0 } @f;
    }
    my @f;
    pos($line) = 0;
    while (pos($line) <= length $line) {
        # A quoted field ends at the last quote that doubled quotes lead
        # to; without one it is read as it stands.  Found with index: a
        # pattern that repeats a group stops at 65534 repeats, with a
        # warning, and a field may be longer.
        my ($at, $close) = (pos($line));
        if ($line =~ /\G[ \t]*"/gc) {
            my $i = my $from = pos($line);
            while ((my $j = index $line, '"', $i) >= 0) {
                $close = $j;
                last unless substr($line, $j + 1, 1) eq '"';
                $i = $j + 2;
            }
            if (defined $close) {
                push @f, substr($line, $from, $close - $from) =~ s/""/"/gr;
                pos($line) = $close + 1;
                $line =~ /\G[ \t]*/gc;
            }
        }
        unless (defined $close) {
            pos($line) = $at;
            $line =~ /\G[ \t]*([^\Q$sep\E]*)/gc;
            push @f, $1;
        }
        last unless $line =~ /\G\Q$sep\E/gc;
    }
    return @f;
}

# The column of each name that the reader uses, or undef when the line is
# not a header.
sub _header ($line) {
    my %count = map { ($_ => scalar(() = $line =~ /\Q$_\E/g)) } ';', ',', "\t";
    my ($sep) = sort { $count{$b} <=> $count{$a} || $a cmp $b } keys %count;
    return undef unless $count{$sep};
    my ($i, %at) = (0);
    for (_fields($line, $sep)) {
        my $name = $COLUMN{ lc($_) =~ s/[^a-z0-9]//gr };
        $at{$name} //= $i if $name;
        $i++;
    }
    return undef unless defined $at{platformId} && (defined $at{rawData} || defined $at{latitude});
    return { sep => $sep, at => \%at, fields => $i };
}

# The last line of a download that the service cut short.
my $CUT = qr/^\s*"?MAX_RESPONSE_REACHED"?\s*;?\s*$/;

# Every CSV block in $text outside the regions $taken ([ start, end ]):
# [ start, end, [ pass, ... ], [ note, ... ] ] each.
sub find ($text, $taken) {
    my @blocks;
    pos($text) = 0;
    while ($text =~ /^([^\n]*latform[^\n]*)(?:\n|\z)/gmi) {
        my ($start, $header_line) = ($-[0], $1);
        next if grep { $start >= $_->[0] && $start < $_->[1] } @$taken;
        my $h = _header($header_line);
        # An e-mail client that wraps long lines breaks a header whose names
        # hold blanks, as a location file's do, at one of them: the lines
        # after it that hold names, and no number as every row does, go on
        # with it.
        for (1 .. 8) {
            my $back = pos($text);
            last unless $text =~ /\G([^\n]*[A-Za-z][^\n]*)(?:\n|\z)/gc;
            my $joined = $1 !~ $CUT && !_header($1) && _header("$header_line $1");
            if (!$joined || grep { /^\s*"?\s*[-+]?\d+(?:[.,]\d*)?\s*"?\s*$/ } _fields($1, $joined->{sep})) {
                pos($text) = $back;
                last;
            }
            ($header_line, $h) = ("$header_line $1", $joined);
        }
        next unless $h;
        my ($sep, $at, $fields) = @$h{qw(sep at fields)};
        my (@rows, @notes);
        my $end = pos($text);
        while ($text =~ /\G([^\n]*)(?:\n|\z)/gc) {
            my $line = $1;
            last if $line eq '' && pos($text) == $end;    # the end of the text
            # A quoted field may hold line ends: the row goes on to where its
            # quotes close, a few lines at most, so that a stray quote costs
            # its own row only.
            if (($line =~ tr/"//) % 2) {
                my ($row, $back) = ($line, pos($text));
                for (1 .. 4) {
                    last unless $text =~ /\G([^\n]*)(?:\n|\z)/gc;
                    $row .= "\n$1";
                    last unless ($row =~ tr/"//) % 2;
                }
                if (($row =~ tr/"//) % 2) { pos($text) = $back }
                else                      { $line = $row }
            }
            if ($line =~ $CUT) {
                push @notes, $Tolvane::Form::CUT_NOTE;
                $end = pos($text);
                last;
            }
            # Blank lines between rows, as text copied from an HTML e-mail
            # has a blank line after each line: the rows go on where the
            # next line is a row as long as the header, or the cut.
            if ($line !~ /\S/ && $text =~ /\G(?:[ \t\n]*\n)?(?=([^\n]*))/gc) {
                my $next = $1;
                next if index($next, $sep) >= 0 && _fields($next, $sep) >= $fields || $next =~ $CUT;
                last;
            }
            last unless index($line, $sep) >= 0;
            # Downloads joined one after another: each header starts a block.
            last if $line =~ /latform/i && _header($line);
            push @rows, [ _fields($line, $sep) ];
            $end = pos($text);
        }
        pos($text) = $end;
        push @notes, $Tolvane::Form::NO_BYTES_NOTE unless defined $at->{rawData};
        push @blocks, [ $start, $end, _passes($at, \@rows), \@notes ];
    }
    return @blocks;
}

# Rows grouped into passes by platform, satellite and the pass's time, in
# order of their first row; in a pass, the rows of one message (its copies)
# share its time and bytes, and its copy count is its compression, or its
# rows when there are more of them.
sub _passes ($at, $rows) {
    my (%pass, @passes, %message);
    for my $r (@$rows) {
        my %f = map { ($_ => $r->[ $at->{$_} ]) } grep { defined $r->[ $at->{$_} ] } keys %$at;
        my $when = $f{bestMsgDate} // $f{locationDate} // '';
        my $key = join '|', $f{platformId} // '', $f{satellite} // '', $when;
        my $p = $pass{$key} //= do { push @passes, my $new = Tolvane::Form::new_pass(%f); $new };
        next unless defined $at->{rawData};
        my $time = Tolvane::Form::time_text($f{bestDate} // $f{date} // $f{bestMsgDate});
        my $hex = $f{rawData} // '';
        my $copies = Tolvane::Form::copies($f{compression});
        my $m = $message{$key}{ ($time // '') . " $hex" };
        if ($m) {
            $m->[1]++;
            next;
        }
        push @{ $message{$key}{order} }, $message{$key}{ ($time // '') . " $hex" } = [ $time, 1, $copies, $hex ];
    }
    for my $key (keys %pass) {
        for my $m (@{ $message{$key}{order} // [] }) {
            my ($time, $rows, $copies, $hex) = @$m;
            Tolvane::Form::add_message($pass{$key}, $time, $copies && $rows > $copies ? $rows : $copies, $hex);
        }
    }
    return \@passes;
}

1;
