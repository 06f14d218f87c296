package Tolvane::Form;

# The forms other than the DS listing in which Argos messages arrive: the
# web service's CSV and XML answers, a SOAP answer pasted whole.  Finds
# them in a text, reads them into passes of the listing reader's shape and
# hands back the rest, in order, for the DS reader.  Loaded only when a text
# may hold one of them.

use v5.36;

our $CUT_NOTE      = 'The listing is incomplete: the download was cut by the service';
our $NO_BYTES_NOTE = 'Note: this file holds locations but no messages';

# ISO 8601 in UTC ('2012-12-10T19:40:40.000Z') as the DS reader writes times.
sub time_text ($iso) {
    return defined $iso && $iso =~ /^(\d{4}-\d\d-\d\d)[T ](\d\d:\d\d:\d\d)/ ? "$1 $2" : undef;
}

# The text without blanks at either end.  (s/^\s+|\s+\z//g would try to
# end at each blank of a long run amid the text: the square of its length.)
sub trim ($s) {
    $s =~ s/^\s+//;
    return $s =~ /.*\S/s ? substr($s, 0, $+[0]) : '';
}

# A number, also with the decimal comma of a spreadsheet in a European
# language that saved the answer again.  (Its digits matched once, as for DS
# values: a long run of them would cost the square of its length.)
sub _number ($v) {
    return undef unless defined $v;
    $v =~ tr/,/./ if $v =~ /^\s*[-+]?\d+,\d+\s*$/;
    return $v =~ /^\s*([-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[Ee][-+]?\d+)?)\s*$/ ? $1 + 0 : undef;
}

# A pass from named fields (CSV columns or XML elements): platformId,
# programNumber, satellite, locationDate, latitude, longitude,
# locationClass and the error ellipse.  A class of A or B carries 0.0 for
# the ellipse, which is no ellipse.  A pass without a platform ID (a piece
# of an answer), or with one that is no Argos ID as a DS header has it,
# gets "unknown", which no Argos ID is: the ID names the float's files, and
# a garbled one ('../x', a stray quote) must not name a file elsewhere.
sub new_pass (%f) {
    my $id = $f{platformId} // '';
    $id = trim($id);
    # A satellite is named as in a DS header, or the pass text that the
    # store keeps would not read back.
    my $satellite = trim($f{satellite} // '');
    my $pass = { program => $f{programNumber}, argos_id => $id =~ /^$Tolvane::Listing::ARGOS_ID\z/ ? $id : 'unknown',
                 satellite => $satellite =~ /^$Tolvane::Listing::SATELLITE\z/ ? $satellite : undef,
                 messages => [], unreadable => [] };
    my $class = $f{locationClass} // '';
    $pass->{class} = $class if $class =~ /^[G0-3ABZ]$/;
    my ($lat, $lon) = (_number($f{latitude}), _number($f{longitude}));
    Tolvane::Listing::set_position($pass, $lat, $lon) if defined $lat && defined $lon;
    if (defined $pass->{lat} || $pass->{bad_position}) {
        if (my $t = time_text($f{locationDate})) {
            $pass->{time_text} = $t;
            $pass->{time} = Tolvane::Listing::epoch(split / /, $t);
        }
        my @ellipse = map { _number($f{$_}) } qw(errorRadius semiMajor semiMinor orientation);
        if (grep { defined && $_ > 0 } @ellipse[0 .. 2]) {
            @$pass{qw(error_radius semi_major semi_minor orientation)} = @ellipse;
        }
    }
    return $pass;
}

# A copy count as written: 1 when there is none, 0 when it is not one
# that a pass can hold (see $Tolvane::Listing::MAX_COPIES, or not a number).
sub copies ($n) {
    return 1 unless defined $n && $n =~ /\S/;
    return $n =~ /^\s*\+?\d+\s*$/ && $n <= $Tolvane::Listing::MAX_COPIES ? ($n + 0 || 1) : 0;
}

# Adds a message to a pass: 31 or 32 bytes as hex digits, else unreadable;
# a copy count of 0 (see copies) makes it unreadable for that reason.
sub add_message ($pass, $time_text, $copies, $hex) {
    $hex = uc($hex // '') =~ s/\s+//gr;
    $time_text //= '0000-00-00 00:00:00';    # none given: an impossible time, which no span takes
    if (!$copies) {
        push @{ $pass->{unreadable} }, { time_text => $time_text, copies => 0, raw => $hex, implausible => 1,
                                         at => scalar @{ $pass->{messages} } };
    }
    elsif (my $m = Tolvane::Listing::message_bytes($hex)) {
        push @{ $pass->{messages} }, { time_text => $time_text, copies => $copies, hex => $m->[0], bytes => $m->[1] };
    }
    else {
        push @{ $pass->{unreadable} }, { time_text => $time_text, copies => $copies, raw => $hex,
                                         at => scalar @{ $pass->{messages} } };
    }
}

my %ENTITY = (quot => '"', amp => '&', lt => '<', gt => '>', apos => "'");

sub _unescape ($s) {
    $s =~ s/&(?:#x([0-9A-Fa-f]+)|#(\d+)|(quot|amp|lt|gt|apos));/
        defined $1 ? chr(hex $1) : defined $2 ? chr($2) : $ENTITY{$3}/ge;
    Tolvane::Listing::plain_text($s);
    return $s;
}

# A SOAP answer holds its CSV or XML escaped (or as CDATA) inside <return>:
# the lines from the one where <return> opens to the one where it closes
# become the text it holds.  (Its line ends are plain already: only an
# escaped CR is left to make one.)
sub _unwrap_soap ($text) {
    return $text unless index($text, 'return>') >= 0;
    $text =~ s{^[^\n]*<(?:[\w.-]+:)?return>(?:<!\[CDATA\[(.*?)\]\]>|([^<]*))</(?:[\w.-]+:)?return>[^\n]*\n?}
              { (defined $1 ? $1 : _unescape($2)) =~ s/\n?\z/\n/r }gmse;
    return $text;
}

# Splits a text into [ ds => text ] and [ passes => [ pass, ... ] ] in text
# order, with the notes that the forms call for.  Returns undef when it
# holds no form but DS.
sub split_text ($text) {
    Tolvane::Listing::plain_text($text);
    # Quoted in a reply or a forward: as for the DS reader, or no row or
    # element would start its line.
    Tolvane::Listing::unquote($text);
    $text = _unwrap_soap($text) if index($text, '<') >= 0;
    my @found;    # [ start, end, passes, notes ]
    if (index($text, '<') >= 0 && $text =~ /<(?:[\w.-]+:)?(?:satellitePass|platformId)>/) {
        require Tolvane::Form::Xml;
        push @found, Tolvane::Form::Xml::find($text);
    }
    if (index($text, 'latform') >= 0 || index($text, 'LATFORM') >= 0) {
        require Tolvane::Form::Csv;
        push @found, Tolvane::Form::Csv::find($text, [ map { [ @$_[0, 1] ] } @found ]);
    }
    return undef unless @found;
    my (@segments, %notes, @notes);
    my $at = 0;
    for my $f (sort { $a->[0] <=> $b->[0] } @found) {
        my ($start, $end, $passes, $note) = @$f;
        next if $start < $at;
        push @segments, [ ds => substr($text, $at, $start - $at) ] if $start > $at;
        push @segments, [ passes => $passes ];
        push @notes, grep { !$notes{$_}++ } @$note;
        $at = $end;
    }
    push @segments, [ ds => substr($text, $at) ] if $at < length $text;
    return { segments => \@segments, notes => \@notes };
}

1;

__END__

=head1 NAME

Tolvane::Form - the web service's CSV and XML answers among a listing's text

=head1 DESCRIPTION

C<split_text($text)> cuts the text into the parts that the DS reader
reads and the passes found in the other forms (L<Tolvane::Form::Csv>,
L<Tolvane::Form::Xml>), each pass in the shape that
C<Tolvane::Listing::parse> gives, with the error ellipse as
C<error_radius>, C<semi_major>, C<semi_minor> (metres) and C<orientation>
(degrees) when the input has one.  A SOAP answer is unwrapped first.

=cut
