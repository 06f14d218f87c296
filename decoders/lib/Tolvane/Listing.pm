package Tolvane::Listing;

# Reader for Argos "DS" pass listings as operators paste them: from files,
# from e-mails, cut, quoted and re-wrapped.  Nothing in the text is fatal; a
# line that fits nowhere is counted and skipped.

use v5.36;
use Time::Local qw(timegm);

our $SURFACING_GAP = 48 * 3600;

my $VALUE  = qr/(?:[0-9A-Fa-f]{2}|[-+]?(?:\d+\.?\d*|\.\d+)(?:[Ee][-+]?\d+)?)/;
my $CONTINUATION = qr/^[ \t]*$VALUE(?:[ \t]+$VALUE){0,3}[ \t]*$/;
my $DATE_LINE    = qr/^[ \t]*(\d{4}-\d\d-\d\d)[ \t]+(\d\d:\d\d:\d\d)(?:\.\d*)?[ \t]+(\d+)(?:[ \t]+(.*))?$/;
my $DATE   = qr/^(\d{4})-(\d\d)-(\d\d)$/;
my $TIME   = qr/^(\d\d):(\d\d):(\d\d)(?:\.\d+)?$/;
my $NUMBER = qr/^[-+]?\d+(?:\.\d+)?$/;
my $MAX_CONTINUATION = 7;    # 4 values on the date line + 7 x 4 = 32

my %day_start;    # 'YYYY-MM-DD' => epoch of its midnight; listings repeat dates a lot

sub _day ($date) {
    return $day_start{$date} = do {
        my ($y, $m, $d) = $date =~ $DATE;
        my $e = defined $d ? eval { timegm(0, 0, 0, $d, $m - 1, $y) } : undef;
        $e // '';
    };
}

# UTC epoch of a date and a time that starts with HH:MM:SS (both callers
# have matched that much), or undef for an impossible date or time.
sub epoch ($date, $time) {
    my $day = $day_start{$date} // _day($date);
    my ($h, $m, $s) = (substr($time, 0, 2), substr($time, 3, 2), substr($time, 6, 2));
    return $day ne '' && $h < 24 && $m < 60 && $s <= 60 ? $day + 3600 * $h + 60 * $m + $s : undef;
}

sub _bytes ($hex) { [ unpack 'C*', pack 'H*', $hex ] }

# A message read line by line (decimal values, odd spacing, cut short):
# its bytes if it holds 31 or 32 two-digit hex values, else its raw text.
sub _close_message ($msg, $raw) {
    my @v = split ' ', $raw;
    if (@v == 31 || @v == 32) {
        my $hex = join '', @v;
        # 2 characters a value on average, none longer than 2: all exactly 2
        if (length $hex == 2 * @v && $hex !~ /[^0-9A-Fa-f]/ && $raw !~ /[0-9A-Fa-f]{3}/) {
            $msg->{bytes} = _bytes($hex);
            $msg->{hex}   = $hex;
            return;
        }
    }
    $msg->{raw} = $raw;
}

# A whole message of two-digit hex values: the common case, and most of
# the text.  Everything else goes line by line.
#
# $HEX_MSG is the exact form: a date line with up to 4 values, then up to 7
# lines of 1 to 4 values.  $MSG_ROUGH takes the same lines with any mix of
# blanks and hex digits, which is cheaper.  A float repeats each message,
# written alike, so most value texts have been seen: one that $HEX_MSG has
# taken before is exact, and then both patterns take the same text here.
# For a new text $HEX_MSG decides, from the same place.  (The patterns
# never change, so /o spares the match a check for a new pattern.)
my $HEX_MSG = qr/\G[ \t]*(\d{4}-\d\d-\d\d)[ \t]+(\d\d:\d\d:\d\d)(?:\.\d*)?[ \t]+(\d+)((?:[ \t]+[0-9A-Fa-f]{2}){0,4}[ \t]*\n(?:[ \t]*[0-9A-Fa-f]{2}(?:[ \t]+[0-9A-Fa-f]{2}){0,3}[ \t]*\n){0,7})/;
my $MSG_ROUGH = qr/\G[ \t]*(\d{4}-\d\d-\d\d)[ \t]+(\d\d:\d\d:\d\d)(?:\.\d*)?[ \t]+(\d+)((?:[ \t][ \t0-9A-Fa-f]*)?\n(?:[ \t]*[0-9A-Fa-f][ \t0-9A-Fa-f]*\n){0,7})/;

# What the value text of a message taken by $HEX_MSG holds: { hex, bytes }
# for 31 or 32 values, else { raw => the text }.  Copies written alike share
# this record and so one bytes array, which nobody may change.
sub _hex_message ($by_text, $text) {
    return $by_text->{$text} //= do {
        my $hex = $text =~ tr/0-9A-Fa-f//cdr;
        length $hex == 62 || length $hex == 64 ? { hex => $hex, bytes => _bytes($hex) } : { raw => $text };
    };
}

# Returns { passes => [...], skipped => lines, looks_like_diag => bool }.
# A pass: { program, argos_id, satellite, class, time, time_text, lat, lon,
#           sensors, messages => [ { time, time_text, copies, and either
#           bytes and hex (31 or 32 two-digit hex values) or raw (the value
#           text of a message that is not) } ] }.
sub parse ($text) {
    my (@passes, $pass, %by_text);
    my ($skipped, $diag_marks) = (0, 0);
    # The message being read line by line, its value text and its lines so far.
    my ($msg, $raw, $cont);

    $text =~ tr/\r//d if index($text, "\r") >= 0;    # the test is cheaper than the copy
    $text =~ s/^[ \t]*>[ \t>]*//mg if index($text, '>') >= 0;    # e-mail quoting
    $text .= "\n" unless substr($text, -1) eq "\n";
    pos($text) = 0;
    my $end = length $text;
    while (pos($text) < $end) {
        my ($values, $date, $time, $copies);
        if ($pass) {
            my $at = pos($text);
            if ($text =~ /$MSG_ROUGH/gco) {
                ($date, $time, $copies) = ($1, $2, $3);
                $values = $by_text{$4};
                unless ($values) {    # a new text: the exact pattern decides
                    pos($text) = $at;
                    if ($text =~ /$HEX_MSG/gco) {
                        ($date, $time, $copies) = ($1, $2, $3);
                        $values = _hex_message(\%by_text, $4);
                    }
                }
            }
        }
        if ($values) {
            if ($msg) { _close_message($msg, $raw); undef $msg }
            # epoch() written out: this runs per copy, and most of the text is copies.
            my $day = $day_start{$date} // _day($date);
            my ($h, $m, $s) = (substr($time, 0, 2), substr($time, 3, 2), substr($time, 6, 2));
            push @{ $pass->{messages} }, $values->{hex}
                ? { time => $day ne '' && $h < 24 && $m < 60 && $s <= 60 ? $day + 3600 * $h + 60 * $m + $s : undef,
                    time_text => "$date $time", copies => $copies + 0, hex => $values->{hex}, bytes => $values->{bytes} }
                : { time => epoch($date, $time), time_text => "$date $time", copies => $copies + 0, raw => $values->{raw} };
            next;
        }
        $text =~ /\G([^\n]*)\n/gc or last;
        my $line = $1;

        if ($msg && $cont < $MAX_CONTINUATION && $line =~ $CONTINUATION) {
            $cont++;
            $raw .= ' ' . $line;
            next;
        }
        if ($line =~ $DATE_LINE) {
            if ($msg) { _close_message($msg, $raw); undef $msg }
            if ($pass) {
                ($raw, $cont) = ($4 // '', 0);
                $msg = { time => epoch($1, $2), time_text => "$1 $2", copies => $3 + 0 };
                push @{ $pass->{messages} }, $msg;
            }
            else { $skipped++ }
            next;
        }
        my @f = split ' ', $line;
        next unless @f;    # a blank line ends nothing
        if (@f >= 5 && length $f[4] == 1 && $f[4] =~ /^[A-Z]$/ && $f[0] =~ /^\d{5}$/
            && $f[1] =~ /^\d{4,7}$/ && $f[2] =~ /^\d+$/ && $f[3] =~ /^\d+$/) {
            if ($msg) { _close_message($msg, $raw); undef $msg }
            $pass = { program => $f[0], argos_id => $f[1], sensors => $f[3] + 0,
                      satellite => $f[4], messages => [] };
            $pass->{class} = $f[5] if @f > 5 && $f[5] =~ /^[G0-3ABZ]$/;
            if (@f > 7 && $f[6] =~ $DATE && $f[7] =~ $TIME) {
                $pass->{time}      = epoch($f[6], $f[7]);
                $pass->{time_text} = "$f[6] " . substr($f[7], 0, 8);
            }
            if (@f > 9 && $f[8] =~ $NUMBER && $f[9] =~ $NUMBER
                && abs($f[8]) <= 90 && $f[9] >= -180 && $f[9] <= 360) {
                $pass->{lat} = $f[8] + 0;
                my $lon = $f[9] + 0;
                $lon -= 360 if $lon >= 180;
                $pass->{lon} = $lon;
            }
            push @passes, $pass;
            next;
        }
        # Anything else is e-mail text, a DIAG block or a stray fragment.
        $diag_marks++ if $line =~ /\bLC\s*:|\bLat1\s*:|^\s*Prog\s+\d+\s*$/;
        if ($msg) { _close_message($msg, $raw); undef $msg }
        $skipped++;
    }
    _close_message($msg, $raw) if $msg;
    return { passes => \@passes, skipped => $skipped,
             looks_like_diag => (!@passes && $diag_marks > 0) ? 1 : 0 };
}

# The earlier of the header time and the first message time, either may be undef.
sub _pass_start ($p) {
    my $m = $p->{messages}[0];
    my ($header, $first) = ($p->{time}, $m ? $m->{time} : undef);
    return $first  unless defined $header;
    return $header unless defined $first;
    return $header <= $first ? $header : $first;
}

sub _pass_end ($p) {
    my $end = $p->{time};
    for (@{ $p->{messages} }) {
        my $t = $_->{time};
        $end = $t if defined $t && (!defined $end || $t > $end);
    }
    return $end;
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
        my $passes = _merge_repeats($by_id{$id});
        # Sort by start time; a pass without any time stays after its predecessor.
        my $last = 0;
        my @keyed = map { my $s = _pass_start($_); $last = $s if defined $s; [ $last, $_, $s ] } @$passes;

        my (@groups, $end);
        for (sort { $a->[0] <=> $b->[0] } @keyed) {
            my (undef, $p, $start) = @$_;
            if (!@groups || (defined $start && defined $end && $start - $end > $SURFACING_GAP)) {
                push @groups, [];
                undef $end;
            }
            push @{ $groups[-1] }, $p;
            my $e = _pass_end($p);
            $end = $e if defined $e && (!defined $end || $e > $end);
        }
        push @floats, { argos_id => $id, surfacings => [ map { _surfacing($id, $_) } @groups ] };
    }
    return \@floats;
}

# The same pass delivered twice: keep one, adding any message the first lacks.
sub _merge_repeats ($passes) {
    my (%seen, @kept);
    for my $p (@$passes) {
        my $first = $p->{messages}[0];
        my $key = join '|', $p->{satellite}, $p->{time_text} // '', $p->{lat} // '',
            $p->{lon} // '', $first ? $first->{time_text} : '';
        if (my $earlier = $seen{$key}) {
            my $key = sub ($m) { $m->{time_text} . ' ' . ($m->{hex} // join(' ', split ' ', $m->{raw})) };
            my %have = map { ($key->($_) => 1) } @{ $earlier->{messages} };
            push @{ $earlier->{messages} }, grep { !$have{ $key->($_) } } @{ $p->{messages} };
            next;
        }
        $seen{$key} = $p;
        push @kept, $p;
    }
    return \@kept;
}

sub _surfacing ($id, $group) {
    my (@passes, @messages);
    my ($unreadable, $prev, $in_order) = (0, -9e18, 1);
    for my $i (0 .. $#$group) {
        my $p = $group->[$i];
        push @passes, { satellite => $p->{satellite}, class => $p->{class},
                        time => $p->{time}, time_text => $p->{time_text},
                        lat => $p->{lat}, lon => $p->{lon} };
        for my $m (@{ $p->{messages} }) {
            unless ($m->{bytes}) { $unreadable++; next }
            # Each message belongs to one pass: hand it on as it is.
            $m->{copies} ||= 1;
            $m->{pass} = $i;
            push @messages, $m;
            my $t = $m->{time} // 0;
            $in_order = 0 if $t < $prev;
            $prev = $t;
        }
    }
    # Overlapping passes: put their messages in time order.
    @messages = sort { ($a->{time} // 0) <=> ($b->{time} // 0) } @messages unless $in_order;
    return { argos_id => $id, passes => \@passes, messages => \@messages, unreadable => $unreadable };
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

C<parse> splits header lines and message lines on runs of blanks, strips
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
