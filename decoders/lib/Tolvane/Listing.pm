package Tolvane::Listing;

# Reader for Argos "DS" pass listings as operators paste them: from files,
# from e-mails, cut, quoted and re-wrapped.  Nothing in the text is fatal; a
# line that fits nowhere is counted and skipped.

use v5.36;

our $SURFACING_GAP = 48 * 3600;

# A decimal's digits are matched once: \d+\.?\d* would try every split of a
# long run of digits between its two repeats, the square of its length.
my $VALUE  = qr/(?:[0-9A-Fa-f]{2}|[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[Ee][-+]?\d+)?)/;
my $CONTINUATION = qr/^[ \t]*$VALUE(?:[ \t]+$VALUE){0,3}[ \t]*$/;
# On the text as parse() reads it, with single blanks: a message's date and
# time are captured as one, the time text that messages carry.
my $DATE_LINE    = qr/^[ \t]*(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)(?:\.\d*)?[ \t]+([-+]?\d+)(?:[ \t]+(.*))?$/;
my $DATE   = qr/^(\d{4})-(\d\d)-(\d\d)$/;
my $TIME   = qr/^(\d\d):(\d\d):(\d\d)(?:\.\d+)?$/;
my $NUMBER = qr/^[-+]?\d+(?:\.\d+)?$/;
# A DS header's Argos ID and satellite: a pass of another form is written
# with them, so it needs them as the header reader takes them.
our $ARGOS_ID  = qr/\d{4,7}/;
our $SATELLITE = qr/[A-Z][A-Z0-9]?/;
my $MAX_CONTINUATION = 7;    # 4 values on the date line + 7 x 4 = 32

# Whether a line after a message's date line is read as more of its values.
sub values_line ($line) { $line =~ $CONTINUATION }

# A pass holds a dozen copies of a message at most: a count over 999 (more
# than three digits in the patterns below) or below 0 is none, and its
# message unreadable.
our $MAX_COPIES = 999;
# A line of 31 or 32 bytes as hex digits, blanks (single, as parse() reads
# them) only between bytes: a copy pasted on its own.
my $BARE_HEX = qr/^ ?[0-9A-Fa-f]{2}(?: ?[0-9A-Fa-f]{2}){30,31} ?$/;
# Part of such a copy with blanks between its bytes, which an e-mail client
# breaks at them.
my $HEX_PART = qr/^ ?[0-9A-Fa-f]{2}(?: [0-9A-Fa-f]{2})* ?$/;

my %day_start;    # 'YYYY-MM-DD' => epoch of its midnight; listings repeat dates a lot
my @MONTH_DAYS = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31);

# Days from 1970-01-01 to a Gregorian date: whole 400-year eras of 146097
# days, then the years and days of the era, each year counted from March so
# that a leap day comes last.  (Cheaper to load than a module for it.)
sub _days_since_1970 ($y, $m, $d) {
    $y-- if $m <= 2;
    my $era = $y >= 0 ? int($y / 400) : -int((399 - $y) / 400);
    my $year = $y - 400 * $era;
    my $day = int((153 * ($m > 2 ? $m - 3 : $m + 9) + 2) / 5) + $d - 1;
    return 146097 * $era + 365 * $year + int($year / 4) - int($year / 100) + $day - 719468;
}

sub _day ($date) {
    return $day_start{$date} = do {
        my ($y, $m, $d) = $date =~ $DATE;
        my $leap = defined $y && $m == 2 && ($y % 4 == 0 && $y % 100 != 0 || $y % 400 == 0) ? 1 : 0;
        defined $d && $m >= 1 && $m <= 12 && $d >= 1 && $d <= $MONTH_DAYS[ $m - 1 ] + $leap
            ? 86400 * _days_since_1970($y, $m, $d) : '';
    };
}

# UTC epoch of "YYYY-MM-DD HH:MM:SS" (more may follow), or undef for an
# impossible date or time.  Callers have matched that much.
sub _epoch_of ($text) {
    my $day = $day_start{ substr $text, 0, 10 } // _day(substr $text, 0, 10);
    my ($h, $m, $s) = (substr($text, 11, 2), substr($text, 14, 2), substr($text, 17, 2));
    return $day ne '' && $h < 24 && $m < 60 && $s <= 60 ? $day + 3600 * $h + 60 * $m + $s : undef;
}

sub epoch ($date, $time) { _epoch_of("$date $time") }

# Why no pass of an Argo float can have this time (an epoch, undef for a
# day that no calendar has), or undef when one can.  An hour's grace for
# the clock of the machine that decodes.
my $FIRST_ARGO_DAY = 852_076_800;    # 1997-01-01, before which no Argo float sent

my $LAST_POSSIBLE = time + 3600;    # a decoder's run is short

sub impossible_time ($t) {
    return !defined $t ? 'a date that no calendar has'
         : $t < $FIRST_ARGO_DAY ? 'a date before 1997, when no Argo float sent'
         : $t > $LAST_POSSIBLE ? 'a date still to come'
         : undef;
}

# An epoch as a listing writes a time, "YYYY-MM-DD HH:MM:SS".
sub time_text_of ($t) {
    my @tm = gmtime $t;
    return sprintf '%04d-%02d-%02d %02d:%02d:%02d', $tm[5] + 1900, $tm[4] + 1, @tm[3, 2, 1, 0];
}

# A text as the readers take it, in place: line ends made "\n" (the CRs
# before a LF dropped, as of CRLF and a terminal capture's CR CR LF, and a
# CR alone, as in old Mac files and Excel's Macintosh CSV, a line end of its
# own, where dropping it would join lines); UTF-8 byte order marks dropped,
# which an editor writes at the start of a file (and so amid files joined)
# and which would hide the line's header; and no-break spaces, which a
# listing copied from a web page or an HTML e-mail has for blanks, made
# blanks: in UTF-8, and in a text that is not UTF-8, as Windows' encodings
# write it, one byte (Tolvane stages a paste in the system's encoding).
sub plain_text {    # ($text), not copied: it may be large
    $_[0] =~ s/\xEF\xBB\xBF//g if index($_[0], "\xEF\xBB\xBF") >= 0;
    if (index($_[0], "\xA0") >= 0) {
        $_[0] =~ s/\xC2\xA0/ /g if index($_[0], "\xC2\xA0") >= 0;
        # In UTF-8 the byte is part of a letter (an "à").
        $_[0] =~ tr/\xA0/ / if index($_[0], "\xA0") >= 0 && !utf8::is_utf8($_[0]) && !utf8::decode(my $copy = $_[0]);
    }
    return if index($_[0], "\r") < 0;
    # A CR that neither a LF nor another CR follows ends a run of CRs
    # without a LF.  (A class, not a look-ahead: a third of the time.)
    if ($_[0] =~ /\r[^\r\n]/ || substr($_[0], -1) eq "\r") {
        $_[0] =~ s/\r+\n/\n/g;
        $_[0] =~ tr/\r/\n/;
    }
    else { $_[0] =~ tr/\r//d }
}

sub _bytes ($hex) { my @b = unpack 'C*', pack 'H*', $hex; \@b }    # cheaper than [ ... ], which copies

# A message read line by line (decimal values, odd spacing, cut short),
# added to its pass: with its bytes if it holds 31 or 32 two-digit hex
# values, else as unreadable, with its raw text.
sub _close_message ($pass, $msg, $raw) {
    # Such values have 62 or 64 characters besides blanks: counting them
    # spares a long line of anything else a split into a list as long.
    my $marks = $raw =~ tr/\t\n\x0B\f\r \x85\xA0//c;
    my @v = $marks == 62 || $marks == 64 ? split ' ', $raw : ();
    if ((@v == 31 || @v == 32) && !$msg->{implausible}) {
        my $hex = join '', @v;
        # 2 characters a value on average, none longer than 2: all exactly 2
        if (length $hex == 2 * @v && $hex !~ /[^0-9A-Fa-f]/ && $raw !~ /[0-9A-Fa-f]{3}/) {
            $msg->{bytes} = _bytes($hex);
            $msg->{hex}   = $hex;
            $msg->{copies} ||= 1;
            push @{ $pass->{messages} }, $msg;
            return;
        }
    }
    $msg->{raw} = $raw;
    $msg->{at}  = @{ $pass->{messages} };
    push @{ $pass->{unreadable} }, $msg;
}

# A whole message of two-digit hex values: the common case, and most of
# the text.  Everything else goes line by line.
#
# $HEX_MSG is the exact form: a date line with up to 4 values, then up to 7
# lines of 1 to 4 values.  $MSG_ROUGH takes the lines after the date line
# up to the last that holds a hex digit, as long as there are only blanks,
# hex digits and line ends, which is much cheaper: one run of characters
# and a short step back from the next date line; a date line longer than
# any exact one is left to the line by line path, not captured whole.  A
# float repeats each message, written alike, so most value texts have been
# seen, and a text's record (below) says whether it is exact.  For an
# inexact text $HEX_MSG decides, from the same place.  (The patterns never
# change, so /o spares the match a check for a new pattern.)  parse()
# squeezes blanks first, so a line starts with one blank at most: bounding
# that blank here, and in $PASS_HEADER, keeps Perl's search for the date's
# "-" near the match instead of over the rest of the text, which cost the
# square of a long run of lines without a date.
my $HEX_MSG = qr/\G[ \t]?(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)(?:\.\d*)?[ \t]+(\d{1,3})((?:[ \t]+[0-9A-Fa-f]{2}){0,4}[ \t]*\n(?:[ \t]*[0-9A-Fa-f]{2}(?:[ \t]+[0-9A-Fa-f]{2}){0,3}[ \t]*\n){0,7})/;
my $MSG_ROUGH = qr/\G[ \t]?(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)(?:\.\d*)?[ \t]+(\d{1,3})((?:[ \t][ \t0-9A-Fa-f]{0,111})?\n(?:[ \t0-9A-Fa-f\n]*[0-9A-Fa-f][ \t]*\n)?)/;

# The record of an exact value text: [ hex (upper case), bytes ] for 31 or 32 values,
# else [ undef, undef, the text ].  Copies written alike share it and so one
# bytes array, which nobody may change.
sub _values_record ($text) {
    my $hex = uc($text =~ tr/0-9A-Fa-f//cdr);
    return length $hex == 62 || length $hex == 64 ? [ $hex, _bytes($hex) ] : [ undef, undef, $text ];
}

# The same for hex digits alone, as the other forms give a message:
# [ hex, bytes ] for 31 or 32 bytes, else undef.
sub message_bytes ($digits) {
    return undef if $digits =~ /[^0-9A-Fa-f]/;
    my $r = _values_record($digits);
    return $r->[0] ? $r : undef;
}

# A value text that $MSG_ROUGH has taken for the first time: its record
# when $HEX_MSG takes the same text, else 0.  It does when there are at most
# seven lines after the date line, none of them blank, every value is two
# digits and no line holds more than four, which the text's shape tells:
# digits turned to x, in a text whose blanks are single.  (Cheaper than the
# match; the text starts with a blank or a line end.)  A listing's texts
# come in a few shapes, so $shapes remembers the verdict of each.  Eight
# such lines of at most 14 characters make 112: a longer text is not
# remembered, so that a long run of values is held once, not three times.
sub _new_text ($by_text, $shapes, $text) {
    return 0 if length $text > 112;
    my $shape = $text =~ tr/0-9A-Fa-f/x/r;
    my $exact = $shapes->{$shape} //= ($shape =~ tr/\n//) <= 8
        && index($shape, "\n\n") < 0 && index($shape, "\n \n") < 0
        && index($shape, 'xxx') < 0 && index($shape, ' x ') < 0
        && index($shape, " x\n") < 0 && index($shape, "\nx ") < 0 && index($shape, "\nx\n") < 0
        && index($shape, 'xx xx xx xx xx') < 0 ? 1 : 0;
    return $by_text->{$text} = $exact ? _values_record($text) : 0;
}

# A pass's fix from its latitude and longitude (0 to 360 east taken as -180
# to 180); a position that no place has is kept aside, as given, to be said
# and written back, but is no fix.
sub set_position ($pass, $lat, $lon) {
    if (abs($lat) <= 90 && $lon >= -180 && $lon <= 360) {
        $pass->{lat} = $lat + 0;
        $pass->{lon} = $lon >= 180 ? $lon - 360 : $lon + 0;
    }
    else {
        $pass->{bad_position} = [ $lat, $lon ];
    }
}

# A pass from the fields of its header line: program, platform, line and
# sensor counts, satellite, then, each where it fits, class, date, time,
# latitude and longitude.  With $checked, all ten are there in their forms.
sub _new_pass ($checked, @f) {
    my $pass = { program => $f[0], argos_id => $f[1], sensors => $f[3] + 0,
                 satellite => $f[4] eq '-' ? undef : $f[4], messages => [], unreadable => [] };
    $pass->{class} = $f[5] if $checked || @f > 5 && $f[5] =~ /^[G0-3ABZ]$/;
    if ($checked || @f > 7 && $f[6] =~ $DATE && $f[7] =~ $TIME) {
        $pass->{time}      = _epoch_of("$f[6] $f[7]");
        $pass->{time_text} = "$f[6] " . substr($f[7], 0, 8);
    }
    if ($checked || @f > 9 && $f[8] =~ $NUMBER && $f[9] =~ $NUMBER) {
        set_position($pass, $f[8], $f[9]);
    }
    return $pass;
}

# A header line in its usual form, all ten fields there; its captures are
# the fields that splitting the line gives.  Other forms go line by line.
my $PASS_HEADER = qr/\G[ \t]?(\d{5})[ \t]($ARGOS_ID)[ \t](\d{1,4})[ \t](\d{1,4})[ \t]($SATELLITE|-)[ \t]([G0-3ABZ])[ \t](\d{4}-\d\d-\d\d)[ \t](\d\d:\d\d:\d\d(?:\.\d+)?)[ \t]([-+]?\d+(?:\.\d+)?)[ \t]([-+]?\d+(?:\.\d+)?)(?:[ \t][^\n]*)?\n/;

# A pass header that follows a value on its line, where a listing that
# did not end its last line was joined to the next: a header's program
# number has five digits, so the line parts before them, or before the
# quote marks of an e-mail's line.  (On the text as _parse_ds reads it,
# with single blanks.)
my $GLUED_HEADER = qr/[0-9A-Fa-f]\K(?=(?: ?>[ >]*)?\d{5} $ARGOS_ID \d{1,4} \d{1,4} (?:$SATELLITE|-)(?: [G0-3ABZ] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d(?: [^\n]*)?)? ?$)/m;

# A reply's or a forward's quote marks before each line go.
sub unquote {    # ($text), not copied: it may be large
    $_[0] =~ s/^[ \t]*>[ \t>]*//mg if index($_[0], '>') >= 0;
}

# The DS reader: { passes => [...], skipped => lines, diag_marks => lines
# that DIAG listings have }; copies on lines of their own go to @$bare.
# A pass: { program, argos_id, satellite, class, time, time_text, lat, lon,
#           sensors, messages => [ { time_text, copies, bytes, hex } ],
#           unreadable => [ { time_text, copies, raw, at } ] }: messages
# of 31 or 32 two-digit hex values, with their bytes and their hex text, and
# the others, with their value text and the number of messages before them
# in the first list; each in listing order.
sub _parse_ds ($text, $bare, $parted = 0) {
    my $bare_at = @$bare;
    my (@passes, $pass, %by_text, %shapes);
    my $mixed = 0;    # the pass, if any, where an inexact message came amid exact ones
    my ($skipped, $diag_marks) = (0, 0);
    my $loose = 1;    # outside any pass's messages, where a copy may stand alone
    my $other_forms = 0;    # skipped lines that may be another form's
    # The message being read line by line, its value text and its lines so
    # far; the line being read.
    my ($msg, $raw, $cont, $line);
    # Where the last header line ended, and its fields when it was read
    # line by line: the next line may be the rest of it.
    my ($header_end, $header) = (-1);

    plain_text($text);
    # Fields are split on runs of blanks, so one blank does for each run; a
    # listing's columns of values are mostly blanks, and every pattern below
    # then has a quarter of the text to read.
    $text =~ tr/ \t/ /s if index($text, '  ') >= 0 || index($text, "\t") >= 0;    # else the copy is all it does
    unquote($text);
    $text .= "\n" unless substr($text, -1) eq "\n";
    # A header after a value or a header on its line: the text is parted
    # before each such header and read again.
    my $read_parted = sub () {
        splice @$bare, $bare_at;
        $text =~ s/$GLUED_HEADER/\n/g;
        undef $_ for $raw, $line;
        return _parse_ds($text, $bare, 1);
    };
    pos($text) = 0;
    my $end = length $text;
    while (pos($text) < $end) {
        # Most of a listing: message after message of two-digit hex values,
        # and the header of the next pass.
        if (!$msg) {
            if ($pass) {
                # All of them at once, three captures each; from the first
                # that is not exact, the general path goes on.  It does so
                # for the rest of the pass: matching that rest again after
                # each inexact message would cost the square of its length.
                my ($list, $from) = ($pass->{messages}, pos($text));
                my @c = $pass == $mixed ? () : $text =~ /$MSG_ROUGH/gco;
                my $i = 0;
                while ($i < @c) {
                    my $values = $by_text{ $c[ $i + 2 ] } // _new_text(\%by_text, \%shapes, $c[ $i + 2 ]);
                    last unless $values && $values->[0];
                    push @$list, { time_text => $c[$i], copies => $c[ $i + 1 ] + 0 || 1,
                                   hex => $values->[0], bytes => $values->[1] };
                    $i += 3;
                }
                if ($i < @c) {
                    pos($text) = $from;
                    $text =~ /$MSG_ROUGH/gco for 1 .. $i / 3;
                    $mixed = $pass;
                }
                $loose = 0 if @c;
                last if pos($text) >= $end;
            }
            if ($text =~ /$PASS_HEADER/gco) {
                push @passes, $pass = _new_pass(1, $1, $2, $3, $4, $5, $6, $7, $8, $9, $10);
                ($loose, $header_end, $header) = (0, pos($text));
                # Longer than any header: one that runs on into its first
                # message, which is read next.
                if ($+[0] - $-[0] > 90) {
                    my ($after, $end_at) = ($+[10], $+[0]);
                    return $read_parted->() if !$parted && substr($text, $after, $end_at - $after) =~ $GLUED_HEADER;
                    ($header_end, pos($text)) = (-1, $after + $-[1])
                        if substr($text, $after, $end_at - $after) =~ /[ \t](\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)/;
                }
                next;
            }
        }
        my ($values, $time_text, $copies);
        if ($pass) {
            my $at = pos($text);
            if ($text =~ /$MSG_ROUGH/gco) {
                ($time_text, $copies) = ($1, $2);
                $values = $by_text{$3} // _new_text(\%by_text, \%shapes, $3);
                unless ($values) {    # not exact: the exact pattern decides
                    pos($text) = $at;
                    if ($text =~ /$HEX_MSG/gco) {
                        ($time_text, $copies) = ($1, $2);
                        $values = $by_text{$3} ||= _values_record($3);
                        # Not a whole message: it may go on in lines of fewer values.
                        unless ($values->[0]) { undef $values; pos($text) = $at }
                    }
                }
            }
        }
        if ($values) {
            if ($msg) { _close_message($pass, $msg, $raw); undef $msg }
            $loose = 0;
            # A message's time stays text: "YYYY-MM-DD HH:MM:SS" sorts as the
            # time does, and only a pass's first and last need an epoch.
            if ($values->[0]) {
                push @{ $pass->{messages} }, { time_text => $time_text, copies => $copies + 0 || 1,
                                               hex => $values->[0], bytes => $values->[1] };
            }
            else {
                push @{ $pass->{unreadable} }, { time_text => $time_text, copies => $copies + 0,
                                                 raw => $values->[2], at => scalar @{ $pass->{messages} } };
            }
            next;
        }
        # Blank lines end nothing: a run of them at once, since pastes from
        # web pages and HTML e-mails have one after every line.
        next if $text =~ /\G[ \n]*\n/gc;
        $text =~ /\G([^\n]*)\n/gc or last;
        $line = $1;
        return $read_parted->() if !$parted && $line =~ $GLUED_HEADER;

        # Lines of fewer than four values can make a whole message longer
        # than usual: past the usual length, the count of values decides.
        if ($msg && ($cont < $MAX_CONTINUATION || $cont < 31 && (() = $raw =~ /\S+/g) < 32) && $line =~ $CONTINUATION) {
            $cont++;
            $raw .= ' ' . $line;
            next;
        }
        if ($line =~ $DATE_LINE) {
            if ($msg) { _close_message($pass, $msg, $raw); undef $msg }
            if ($pass) {
                ($raw, $cont, $loose) = ($3 // '', 0, 0);
                $msg = $2 > $MAX_COPIES || $2 < 0 ? { time_text => $1, copies => 0, implausible => 1 }
                     : { time_text => $1, copies => $2 + 0 };
            }
            else { $skipped++ }
            next;
        }
        next unless $line =~ /\S/;    # a blank line ends nothing
        # A header has ten fields and a few more, and one that runs on into
        # a message has its date among the first sixty: the rest of a long
        # line stays in one field.  (The first field's test spares any other
        # line the split, which would copy a long one.)
        my @f = $line =~ /^\s*\d{5}\s/ ? split(' ', $line, 64) : ();
        if (@f >= 5 && length $f[4] <= 2 && $f[4] =~ /^(?:$SATELLITE|-)$/ && $f[0] =~ /^\d{5}$/
            && $f[1] =~ /^$ARGOS_ID$/ && $f[2] =~ /^\d+$/ && $f[3] =~ /^\d+$/) {
            if ($msg) { _close_message($pass, $msg, $raw); undef $msg }
            $loose = 0;
            # A header that runs on into its first message: the header is
            # what comes before the message's date, which is read next.
            if (@f > 7 && (my $i = _run_on(\@f))) {
                push @passes, $pass = _new_pass(0, @f[0 .. $i - 1]);
                pos($text) += rindex($line, "$f[$i] $f[$i + 1]") - length($line) - 1;
                next;
            }
            push @passes, $pass = _new_pass(0, @f);
            ($header_end, $header) = (pos($text), [ grep { length } @f ]);    # a blank after the last field gives ''
            next;
        }
        # A copy on a line of its own, outside any pass's messages; inside
        # them, a line of no message that leaves the pass going on.
        if ($line =~ $BARE_HEX) {
            if ($loose && !$msg) {
                my $hex = uc($line =~ tr/ //dr);
                push @$bare, { time_text => undef, copies => 1, hex => $hex, bytes => _bytes($hex) };
                next;
            }
            if ($msg) { _close_message($pass, $msg, $raw); undef $msg }
            $skipped++;
            next;
        }
        # Such a copy wrapped by an e-mail client: its first line holds 8
        # bytes or more, more than a line of a DS message, and the lines
        # after it no more than that.
        if ($loose && !$msg && $line =~ $HEX_PART && (my $first = $line =~ tr/0-9A-Fa-f//) >= 16) {
            my ($back, $copy, $digits, $part) = (pos($text), $line, $first);
            # Never past 32 bytes: in a long run of such lines, each line
            # reads a few after it, not the rest of the run.
            while ($copy !~ $BARE_HEX && $digits < 64 && $text =~ /\G([^\n]*)\n/gc && ($part = $1) =~ $HEX_PART
                   && ($part =~ tr/0-9A-Fa-f//) <= $first) {
                $digits += $part =~ tr/0-9A-Fa-f//;
                $copy =~ s/ ?\z/ /;
                $copy .= $part =~ s/^ //r;
            }
            if ($copy =~ $BARE_HEX) {
                my $hex = uc($copy =~ tr/ //dr);
                push @$bare, { time_text => undef, copies => 1, hex => $hex, bytes => _bytes($hex) };
                next;
            }
            pos($text) = $back;
        }
        # The rest of a header that an e-mail client wrapped: its fix, when
        # the break came before it, the altitude and frequency, and the date
        # line of its first message when the header ran on into it.
        if ($header_end == pos($text) - length($line) - 1 && !$msg
            && $line =~ /^ ?([-+]?\d+(?:\.\d+)?(?: [-+]?\d+(?:\.\d+)?){0,3})(?: (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(?:\.\d*)? .*)| ?)$/) {
            my ($rest, $date) = ($1, defined $2 ? $-[2] : undef);
            my @n = split ' ', $rest;
            if ($header && (@$header == 8 || @$header == 9) && @n <= 12 - @$header && $header->[6] =~ $DATE && $header->[7] =~ $TIME
                && !defined $pass->{lat} && !$pass->{bad_position}) {
                my ($lat, $lon) = @$header == 9 ? ($header->[8], $n[0]) : @n;
                set_position($pass, $lat, $lon) if defined $lon && "$lat $lon" =~ /^[-+]?\d+\.\d+ [-+]?\d+\.\d+$/;
            }
            if (defined $date) {
                pos($text) -= length($line) + 1 - $date;
                $header_end = -1;
                next;
            }
        }
        # Anything else is e-mail text, a DIAG block or a stray fragment, or
        # the web service's CSV header or XML (see Tolvane::Form).
        $diag_marks++ if $line =~ /\bLC\s*:|\bLat1\s*:|^\s*Prog\s+\d+\s*$/;
        $other_forms++ if $line =~ /latform|LATFORM|<(?:[\w.-]+:)?(?:satellitePass|platformId|return)>/;
        if ($msg) { _close_message($pass, $msg, $raw); undef $msg }
        $loose = 1;
        $skipped++;
    }
    _close_message($pass, $msg, $raw) if $msg;
    # A sub's variables keep their text after it returns: the copy of a
    # long text, or a long line of it, would stay for the whole run.
    undef $_ for $text, $raw, $line;
    return { passes => \@passes, skipped => $skipped, diag_marks => $diag_marks, other_forms => $other_forms };
}

# Where the message's date starts in the fields of a header line that runs
# on into it (a date, a time and a count after the header's own fields), or 0.
sub _run_on ($f) {
    for my $i (5 .. $#$f - 2) {
        next if $i == 6 && $f->[5] =~ /^[G0-3ABZ]$/;    # the header's own date
        return $i if $f->[$i] =~ $DATE && $f->[ $i + 1 ] =~ $TIME && $f->[ $i + 2 ] =~ /^[-+]?\d+$/;
    }
    return 0;
}

# Copies that stood alone form one pass with no platform ID: its name is
# the float's ID from an APEX message 1 among them where one passes its
# check, "hex-4321", else "hex", neither of which is an Argos ID.
sub _bare_pass ($copies) {
    require Tolvane::Apex;
    my $name = 'hex';
    for my $m (@$copies) {
        my $b = $m->{bytes};
        next unless @$b == 31 && $b->[1] == 1 && Tolvane::Apex::crc($b) == $b->[0];
        $name = 'hex-' . ($b->[3] << 8 | $b->[4]);
        last;
    }
    return { argos_id => $name, bare => 1, satellite => undef, messages => $copies, unreadable => [] };
}

# An e-mail saved whole, or its attachment, may carry the listing as
# quoted-printable or base64: decoded in place (see Tolvane::Form::Mime).
# Returns how many bodies it decoded.
sub mail_decoded {    # ($text), not copied: it may be large
    return 0 unless index($_[0], 'ransfer-') >= 0 || index($_[0], 'RANSFER-') >= 0;
    require Tolvane::Form::Mime;
    return Tolvane::Form::Mime::decode_bodies($_[0]);
}

# Returns { passes => [...], skipped => lines, looks_like_diag => bool,
# notes => [ line, ... ], piecewise => bool }: piecewise when the text is
# DS passes alone, so that pieces of it cut by cut_after read as it does.
# The web service's CSV and XML answers go to
# Tolvane::Form, loaded only for a text that holds a line of one; the rest
# is DS text and copies on lines of their own.  An e-mail's encoded body
# is decoded in the text itself.
# A DS header writes a platform ID with the zeros before it (049887), the
# web service as a number (49887, as it writes program 09660 as 9660), and
# a pass of the service written back as DS keeps that: a float with both is
# named as with the zeros, or it would be two floats, its passes and
# messages counted in each.
sub _one_name_per_number ($passes) {
    my %zeros = map { (s/^0+(?=\d)//r => $_) } grep { defined && /^0\d/ } map { $_->{argos_id} } @$passes;
    return unless %zeros;
    for (@$passes) {
        my $name = $zeros{ $_->{argos_id} // '' };
        $_->{argos_id} = $name if defined $name;
    }
}

sub parse {    # ($text), not copied: it may be large
    # Saved as UTF-16 with its byte order mark (Windows' "Unicode", and
    # what Windows PowerShell's ">" writes): read as UTF-8.
    if ($_[0] =~ /\A(?:\xFF\xFE|\xFE\xFF)/) {
        require Encode;
        return parse(Encode::encode('UTF-8', Encode::decode('UTF-16', $_[0])));
    }
    mail_decoded($_[0]);
    my (@notes, @passes, @bare);
    # The DS reader reads every text, and sees the lines that it skips: only
    # when one of them may belong to another form is the text split.
    my $l = _parse_ds($_[0], \@bare);
    my $other_forms = $l->{other_forms};
    my $split = $other_forms && do { require Tolvane::Form; Tolvane::Form::split_text($_[0]) };
    my ($skipped, $diag_marks) = $split ? (0, 0) : @$l{qw(skipped diag_marks)};
    if ($split) {
        @bare = ();
        for (@{ $split->{segments} }) {
            my ($form, $what) = @$_;
            if ($form eq 'passes') { push @passes, @$what; next }
            $l = _parse_ds($what, \@bare);
            push @passes, @{ $l->{passes} };
            $skipped += $l->{skipped};
            $diag_marks += $l->{diag_marks};
        }
        # A note that the text holds no messages is false where another
        # part of it holds some.
        my $messages = @bare || grep { @{ $_->{messages} } || @{ $_->{unreadable} } } @passes;
        @notes = grep { !$messages || $_ ne $Tolvane::Form::NO_BYTES_NOTE } @{ $split->{notes} };
    }
    else { @passes = @{ $l->{passes} } }
    _one_name_per_number(\@passes);
    push @passes, _bare_pass(\@bare) if @bare;
    return { passes => \@passes, skipped => $skipped, notes => \@notes,
             looks_like_diag => (!@passes && $diag_marks > 0) ? 1 : 0,
             piecewise => !$other_forms && !@bare && @passes ? 1 : 0 };
}

# A pass header line with its class and date, from the start of its line:
# the DS reader takes it for a header whatever came before, for no
# message's values hold a "-".  (The look-ahead spares the whole pattern at
# most line ends: half the time.)
my $FULL_HEADER = qr/[ \t>]*\d{5}[ \t]+($ARGOS_ID)[ \t]+\d+[ \t]+\d+[ \t]+(?:$SATELLITE|-)[ \t]+\S+[ \t]+\d{4}-\d\d-\d\d[ \t]/;
my $NEXT_HEADER = qr/\n(?=[ \t>]*\d{5}[ \t])$FULL_HEADER/;

# Where a DS text may be cut at or after offset $at so that each piece,
# read alone, gives the passes that the whole gives there: at the start of
# a full header line of another platform than the first such line from $at
# on, so that a platform's passes mostly stay in one piece.  The text's
# length when there is none, or none before offset $before.  (The text is
# not copied: it may be large.)
sub cut_after {    # ($text, $at, $before)
    my ($at, $before) = @_[ 1, 2 ];
    pos($_[0]) = $at > 0 ? $at - 1 : 0;
    my $first;
    while ($_[0] =~ /$NEXT_HEADER/go) {
        last if defined $before && $-[0] >= $before;
        $first //= $1;
        return $-[0] + 1 if $1 ne $first;
    }
    return length $_[0];
}

# The full header lines of a text: [ [ offset, platform ], ... ].
sub header_lines {    # ($text)
    my @lines;
    push @lines, [ 0, $1 ] if $_[0] =~ /\A$FULL_HEADER/o;
    pos($_[0]) = 0;
    push @lines, [ $-[0] + 1, $1 ] while $_[0] =~ /$NEXT_HEADER/go;
    return \@lines;
}

# The first message of a pass in listing order, of either kind.
sub _first ($p) {
    my $u = $p->{unreadable}[0];
    return $u && $u->{at} == 0 ? $u : $p->{messages}[0] // $u;
}

# When a pass starts and ends (the header time and its messages' times,
# any of them may be missing or impossible, and an impossible one counts
# for none: a header of 1990 would join weeks of surfacings), and whether
# its messages are in time order.
sub _span ($p) {
    my $header = impossible_time($p->{time}) ? undef : $p->{time};
    my ($start, $end, $sorted, $latest) = ($header, $header, 1, '');
    for (@{ $p->{messages} }) {
        if ($_->{time_text} ge $latest) { $latest = $_->{time_text} }
        else                            { $sorted = 0 }
    }
    # The latest time ends the pass, unless it is impossible; an unreadable
    # message may come later.
    my $last = $latest eq '' ? undef : _epoch_of($latest);
    undef $last if impossible_time($last);    # then each message's own
    for my $t (defined $last ? $last : map({ _epoch_of($_->{time_text}) } @{ $p->{messages} }),
               map { _epoch_of($_->{time_text}) } @{ $p->{unreadable} }) {
        $end = $t if !impossible_time($t) && (!defined $end || $t > $end);
    }
    # The start is the earlier of the header and the first message, of either
    # kind; of messages out of time order (lines moved in a paste), the
    # earliest of them.
    for my $m ($sorted ? _first($p) // () : (@{ $p->{messages} }, @{ $p->{unreadable} })) {
        my $t = _epoch_of($m->{time_text});
        $start = $t if !impossible_time($t) && (!defined $start || $t < $start);
    }
    return ($start, $end, $sorted);
}

# Groups the passes of a parsed listing by platform (in order of first
# appearance) and into surfacings, in the form the decoder plug-ins take.
# Returns [ { argos_id, surfacings => [ surfacing, ... ] }, ... ].
sub floats ($listing) {
    my (%by_id, @order);
    for my $p (@{ $listing->{passes} }) {
        push @order, $p->{argos_id} unless $by_id{ $p->{argos_id} };
        push @{ $by_id{ $p->{argos_id} } }, $p;
    }
    my @floats;
    for my $id (@order) {
        if ($by_id{$id}[0]{bare}) {    # no time, no place: one surfacing as the copies came
            push @floats, { argos_id => $id, surfacings => [ { argos_id => $id, passes => [ { satellite => undef } ],
                messages => [ map { @{ $_->{messages} } } @{ $by_id{$id} } ], unreadable => 0 } ] };
            next;
        }
        my $passes = _merge_repeats($by_id{$id});
        # Sort by start time; a pass without any time stays after its predecessor.
        my $last = 0;
        my @keyed = map { my @span = _span($_); $last = $span[0] if defined $span[0]; [ $last, $_, @span ] } @$passes;

        my (@groups, $end);
        for (sort { $a->[0] <=> $b->[0] } @keyed) {
            my (undef, $p, $start, $e) = @$_;
            if (!@groups || (defined $start && defined $end && $start - $end > $SURFACING_GAP)) {
                push @groups, [];
                undef $end;
            }
            push @{ $groups[-1] }, $_;
            $end = $e if defined $e && (!defined $end || $e > $end);
        }
        push @floats, { argos_id => $id, surfacings => [ map { _surfacing($id, $_) } @groups ] };
    }
    return \@floats;
}

my @ELLIPSE = qw(error_radius semi_major semi_minor orientation);

# Whether pass $p tells its fix more finely than pass $q: an error ellipse,
# else more decimals.
sub _finer ($p, $q) {
    return ((defined $p->{error_radius}) <=> (defined $q->{error_radius}) || _decimals($p) <=> _decimals($q)) > 0;
}

sub _decimals ($p) {
    return 0 unless defined $p->{lat};    # an unlocated pass delivered twice
    return length(($p->{lat} =~ /\.(\d+)/)[0] // '') + length(($p->{lon} =~ /\.(\d+)/)[0] // '');
}

# Whether two passes' first messages are one message.
sub _same_first ($p, $q) {
    my ($m, $n) = (_first($p), _first($q));
    return $m && $n && ($m->{hex} // '') eq ($n->{hex} // '') && ($m->{raw} // '') eq ($n->{raw} // '');
}

# The same pass delivered twice: keep one, adding any message the first lacks.
# What the kept pass holds is remembered from one repeat to the next, so that
# a pass delivered many times costs no more than its messages.
sub _merge_repeats ($passes) {
    my (%seen, %known, @kept, %by_first, %located);
    # Runs of blanks made one and none at the ends, as splitting and
    # joining would, without a list of the values.
    my $raw = sub ($m) {
        my $r = $m->{raw} =~ tr/\t\n\x0B\f\r\x85\xA0 / /sr;
        substr($r, 0, 1, '') if substr($r, 0, 1) eq ' ';
        chop $r if substr($r, -1) eq ' ';
        return "$m->{time_text} $r";
    };
    for my $p (@$passes) {
        my $first = _first($p);
        # A fix is the same pass whatever form it came in: a DS listing gives
        # three decimals and a one-letter satellite, the web service five
        # decimals and two letters; so one of the same time within half a
        # DS digit is the same.
        # Without a fix, a pass is known by its first message; its satellite
        # is the same one, or has a letter in DS and two characters from the
        # web service, which may be any satellite's: then the first message
        # must be the same too.
        my $fix = defined $p->{lat} && defined $p->{time_text};
        my $key = $fix ? "fix $p->{time_text}"
                : join '|', $p->{time_text} // '', $first ? $first->{time_text} : '';
        my $satellite = $p->{satellite} // '';
        my $same_satellite = sub ($q) {
            ($q->{satellite} // '') eq $satellite || length($q->{satellite} // '') + length $satellite == 3 && _same_first($q, $p)
        };
        my ($earlier) = grep {
            $fix ? abs($_->{lat} - $p->{lat}) <= 0.0006 && abs($_->{lon} - $p->{lon}) <= 0.0006 : $same_satellite->($_)
        } @{ $seen{$key} // [] };
        # Delivered before its fix was worked out, and again with it: the
        # same satellite's pass with the same first message.  It keeps the fix.
        if (!$earlier && $first) {
            ($earlier) = grep { !$located{$_} != !$fix && $same_satellite->($_) && _same_first($_, $p) }
                         @{ $by_first{ $first->{time_text} } // [] };
            if ($earlier && $fix) {
                @$earlier{qw(class time time_text lat lon)} = @$p{qw(class time time_text lat lon)};
                @$earlier{@ELLIPSE} = @$p{@ELLIPSE} if defined $p->{error_radius};
                $earlier->{satellite} = $satellite unless length($earlier->{satellite} // '') == 2;
                $located{$earlier} = 1;
                push @{ $seen{$key} }, $earlier;
            }
        }
        if ($earlier) {
            # The finer of the two tellings stands, whichever came first; of
            # passes without a fix, the service's satellite.
            @$earlier{ qw(satellite lat lon), @ELLIPSE } = @$p{ qw(satellite lat lon), @ELLIPSE }
                if _finer($p, $earlier);
            $earlier->{satellite} = $satellite if !$fix && length $satellite == 2;
            my $known = $known{$earlier} //= {
                messages   => { map { ("$_->{time_text} $_->{hex}" => 1) } @{ $earlier->{messages} } },
                unreadable => { map { ($raw->($_) => 1) } @{ $earlier->{unreadable} } } };
            my @new = grep { !$known->{messages}{"$_->{time_text} $_->{hex}"} } @{ $p->{messages} };
            $known->{messages}{"$_->{time_text} $_->{hex}"} = 1 for @new;
            push @{ $earlier->{messages} }, @new;
            @new = grep { !$known->{unreadable}{ $raw->($_) } } @{ $p->{unreadable} };
            $known->{unreadable}{ $raw->($_) } = 1 for @new;
            push @{ $earlier->{unreadable} }, map { { %$_, at => scalar @{ $earlier->{messages} } } } @new;
            next;
        }
        push @{ $seen{$key} }, $p;
        push @{ $by_first{ $first->{time_text} } }, $p if $first;
        $located{$p} = 1 if $fix;
        push @kept, $p;
    }
    return \@kept;
}

# $group: the passes of one surfacing in time order, each [ key, pass, start,
# end, whether its messages are in time order ].
sub _surfacing ($id, $group) {
    my (@passes, @messages);
    my ($unreadable, $implausible, $prev, $in_order) = (0, 0, '', 1);
    for (@$group) {
        my (undef, $p, undef, undef, $sorted) = @$_;
        push @passes, { satellite => $p->{satellite}, class => $p->{class},
                        time => $p->{time}, time_text => $p->{time_text},
                        lat => $p->{lat}, lon => $p->{lon} };
        @{ $passes[-1] }{@ELLIPSE} = @$p{@ELLIPSE} if defined $p->{error_radius};
        $passes[-1]{bad_position} = $p->{bad_position} if $p->{bad_position};
        if (my $u = @{ $p->{unreadable} }) {
            my $no_count = grep { $_->{implausible} } @{ $p->{unreadable} };
            $unreadable += $u - $no_count;
            $implausible += $no_count;
        }
        my $msgs = $p->{messages};
        next unless @$msgs;
        # Each message belongs to one pass: hand it on as it is.
        push @messages, @$msgs;
        $in_order &&= $sorted && $msgs->[0]{time_text} ge $prev;
        $prev = $msgs->[-1]{time_text};
    }
    # Overlapping passes: put their messages in time order.
    @messages = sort { $a->{time_text} cmp $b->{time_text} } @messages unless $in_order;
    # The passes as read, with their spans, for a writer that keeps them.
    my @read = map { { pass => $_->[1], start => $_->[2], end => $_->[3] } } @$group;
    my $s = { argos_id => $id, passes => \@passes, messages => \@messages, unreadable => $unreadable,
              listing_passes => \@read };
    $s->{implausible_copies} = $implausible if $implausible;
    return $s;
}

1;

__END__

=head1 NAME

Tolvane::Listing - read Argos pass listings

=head1 SYNOPSIS

    my $listing = Tolvane::Listing::parse($text);
    for my $float (@{ Tolvane::Listing::floats($listing) }) {
        for my $surfacing (@{ $float->{surfacings} }) { ... }
    }

=head1 DESCRIPTION

C<parse> recognises each form from the text itself: the DS listing, the
web service's CSV and XML answers and a SOAP answer around them (read by
L<Tolvane::Form>, loaded only when the text may hold one), and copies of
31 or 32 bytes on lines of their own outside any pass, which form one pass
named "hex-" and the float ID of an APEX message 1 among them that passes
its check, else "hex".  One text may mix them.

For DS, C<parse> splits header lines and message lines on runs of blanks, strips
e-mail quote marks and carriage returns, and takes message boundaries from
the date lines, never from the sensor or line counts of the header, which
are often wrong.  Longitudes come out from -180 to 180.

C<floats> groups passes per platform, merges a pass delivered twice, sorts
passes by time and cuts surfacings where more than 48 hours pass between the
end of one pass and the start of the next.  Messages that are not 31 or 32
two-digit hex values are counted in C<unreadable> and not handed on.
Copies written alike share one C<bytes> array, which no reader may
change.

=cut
