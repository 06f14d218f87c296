package Tolvane::Json;

# The machine-readable twin of a float's data file: "<Argos ID>.json", read
# by the history store.  decoders/float-json.md describes every key.

use v5.36;

our $SCHEMA_VERSION = 1;

# ---- JSON text ---------------------------------------------------------
# The text that JSON::PP->new->canonical->ascii writes, byte for byte (json.t
# holds the two to it): JSON::PP takes 17 ms to load, more than a small
# decoder run, and 4 ms to encode a float's file, which this does in a
# twentieth of that.

my %ESCAPE = ("\r" => '\r', "\t" => '\t', "\f" => '\f', "\b" => '\b', '"' => '\"', '\\' => '\\\\');

my $ESCAPED = qr/[^\x20\x21\x23-\x5b\x5d-\x7e]/;    # the characters not written as they are

sub _string ($s) {
    return qq{"$s"} unless $s =~ $ESCAPED;    # most text needs nothing
    return '"' . _escaped($s) . '"';
}

# A string's characters as they stand between the quotes: each on its own,
# so that a long text may be escaped piece by piece.
sub _escaped ($s) {
    # A pass text's many line ends by a substitution of their own, after the
    # backslashes: three times as fast as through the table (an APEX V1 day:
    # 0.75 to 0.70 ms a float).
    $s =~ s/([\x22\x5c\r\t\f\b])/$ESCAPE{$1}/g;
    $s =~ s/\n/\\n/g;
    $s =~ s/([\x00-\x08\x0b\x0e-\x1f])/'\\u00' . unpack('H2', $1)/eg;
    # Beyond ASCII, each character as \uXXXX, or two of them past U+FFFF.
    $s = join '', map {
        $_ <= 127 ? chr : $_ <= 65535 ? sprintf('\u%04x', $_)
                        : sprintf('\u%x\u%x', ($_ - 0x10000) / 0x400 + 0xD800, ($_ - 0x10000) % 0x400 + 0xDC00)
    } unpack 'U*', $s if $s =~ /[^\x00-\x7f]/;
    return $s;
}

my $CREATED_AS_NUMBER = \&builtin::created_as_number;    # by reference: no word of its being new

# A value is written as a number when it has been used as one, is not text
# in Perl's characters and reads back as itself.  ("&" goes by numbers when
# either side has been used as one, by characters otherwise, in Perl before
# 5.28: hence the block.)
sub _scalar ($v) {
    return 'null' unless defined $v;
    # A value made as a number (most are) reads back as itself: adding 0
    # keeps its value, and minus zero is written 0.
    return "$v" if $CREATED_AS_NUMBER->($v);
    unless (utf8::is_utf8($v)) {
        my $and = do { use v5.26; (my $zero = '0') & $v };
        return "$v" if $CREATED_AS_NUMBER->($and) && 0 + $v eq $v;
    }
    return _string($v);
}

my %KEY;    # the few names that keys have, each written once a run

# Appends $v to $$out: one string grows, so that a long text in the
# document is held once more, not once more for each level round it.
sub _json ($out, $v) {
    my $type = ref $v;
    if ($type eq 'CODE') {    # a part that writes itself: see _profile, _surfacing
        $v->($out);
    }
    elsif ($type eq 'HASH') {
        my $sep = '{';
        for (sort keys %$v) {
            $$out .= $sep . ($KEY{$_} //= _string($_)) . ':';
            ref $v->{$_} ? _json($out, $v->{$_}) : ($$out .= _scalar($v->{$_}));
            $sep = ',';
        }
        $$out .= $sep eq '{' ? '{}' : '}';
    }
    elsif ($type eq 'ARRAY') {
        # Most arrays are rows of numbers (a profile's samples), written in
        # one join: a fifth of the file's cost.
        unless (grep { ref || !defined || !$CREATED_AS_NUMBER->($_) } @$v) {
            $$out .= '[' . join(',', @$v) . ']';
            return;
        }
        my $sep = '[';
        for (@$v) {
            $$out .= $sep;
            ref ? _json($out, $_) : ($$out .= _scalar($_));
            $sep = ',';
        }
        $$out .= $sep eq '[' ? '[]' : ']';
    }
    else {
        die "cannot write $v as JSON\n" if $type;
        $$out .= _scalar($v);
    }
}

# ---- the float's file ------------------------------------------------------

# A time as the listing gave it, in ISO 8601; none for a date or time that
# the calendar and the clock do not have (2010-02-30).
sub _iso ($time_text) {
    return undef unless defined $time_text && $time_text =~ /^(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d)/
        && defined Tolvane::Listing::epoch($1, $2);
    return "$1T$2Z";
}

sub _iso_epoch ($t) {
    return undef unless defined $t;
    return Tolvane::Listing::time_text_of($t) =~ tr/ /T/r . 'Z';
}

sub _num ($v) { defined $v ? $v + 0 : undef }

# "Quiescent voltage at park end" -> "quiescent_voltage_at_park_end".
sub key_of ($name) {
    my $k = lc($name // '');
    $k =~ s/[^a-z0-9]+/_/g;
    $k =~ s/^_+|_+\z//g;
    return length $k ? $k : 'property';
}

# A property's value as a number and its unit, when the text is one number
# and at most one word of unit: "10.3 V" -> (10.3, "V"), "12" -> (12, "").
# Anything else has no number: (undef, "").
sub number_of ($text) {
    return (undef, '') unless defined $text
        && $text =~ /^\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)(?:\s+([A-Za-z%][A-Za-z%\/.\d]*))?\s*\z/;
    return ($1 + 0, $2 // '');
}

my %LAYOUT;    # by count of values: a format for them, four a line
sub _layout ($n) { $LAYOUT{$n} = join "\n       ", map { join ' ', ('%s') x $_ } (4) x int($n / 4), $n % 4 || () }

# A pass as a DS listing writes it, by reference: the header line, then each
# message, its date line with up to four values and lines of four after it.
# The listing reader reads this back into the same pass, so that it can be
# decoded again.  (A sub's own variables keep their text once it has
# returned, and a returned text is copied: by reference, a long one is
# neither.)
sub ds_text ($p) {
    my @msgs = @{ $p->{messages} // [] };
    # The messages are written as they come, an unreadable one back where it
    # was among the others with its text, however long, as one string; the
    # header, which counts their lines, goes in front.
    my %unreadable_at;
    push @{ $unreadable_at{ 0 + $_->{at} } }, $_ for @{ $p->{unreadable} // [] };
    my ($body, $lines, $sensors) = ('', 1, 0);
    my $add = sub ($time, $copies, $count, $v) {    # $v: the values, four a line
        $sensors ||= $count;
        $lines += 1 + ($v =~ tr/\n//) if $count;
        $body .= "      $time " . ($copies // 1);
        if ($count) { $body .= '  '; $body .= $v }    # a long text appended, not copied first
        $body .= "\n";
    };
    for my $i (0 .. @msgs) {
        for (@{ $unreadable_at{$i} // [] }) {
            my $v = $_->{raw} =~ tr/\t\n\x0B\f\r\x85\xA0 / /sr;    # blanks as splitting them would leave them
            substr($v, 0, 1, '') if substr($v, 0, 1) eq ' ';
            chop $v if substr($v, -1) eq ' ';
            my $count = length $v ? 1 + ($v =~ tr/ //) : 0;
            # Four values a line, as the reader reads them back.  It ends a
            # message after its eighth line, so past 32 values the date line
            # holds all but the last 28; and it would lose a line that it
            # does not take for values (a word that is none), so then all
            # stay on the date line.
            if (my $after = $count > 32 ? 28 : $count > 4 ? $count - 4 : 0) {
                my $at = length $v;
                $at = rindex($v, ' ', $at - 1) for 1 .. $after;
                my $lines = substr($v, $at + 1) =~ s/(?:\S+ ){3}\S+\K /\n       /gr;
                substr($v, $at) = "\n       $lines"
                    unless grep { !Tolvane::Listing::values_line($_) } split /\n/, $lines;
            }
            # A copy count that no pass holds, which made the message
            # unreadable, as one the reader again takes for none.
            $add->($_->{time_text}, $_->{implausible} ? $Tolvane::Listing::MAX_COPIES + 1 : $_->{copies}, $count, $v);
            undef $v;
        }
        # A message's values are its bytes, put in a layout of as many, four
        # a line: a float's file in 12 to 16% less time than through the blanks
        # as above.
        next unless $i < @msgs;
        my $n = length($msgs[$i]{hex}) / 2;
        $add->($msgs[$i]{time_text}, $msgs[$i]{copies}, $n,
               sprintf $LAYOUT{$n} // _layout($n), unpack '(A2)*', $msgs[$i]{hex});
    }
    # The DS reader knows a header by its five-digit program number; a pass
    # from a web-service answer may have lost the leading zeros or the number,
    # and its sensor count, which the first message's values then give.
    my $program = ($p->{program} // '') =~ /^\d{1,5}\z/ ? sprintf('%05d', $p->{program}) : '00000';
    # A pass of a web-service answer asked for without satellites has none:
    # "-", which the reader takes for none.
    my @head = ($program, $p->{argos_id}, $lines, $p->{sensors} || $sensors, $p->{satellite} // '-');
    # A position that no place has goes back as it came, to be said again.
    my @position = defined $p->{lat} && defined $p->{lon} ? @$p{qw(lat lon)} : @{ $p->{bad_position} // [] };
    if (defined $p->{time_text} || @position) {
        push @head, $p->{class} // '-';
        push @head, defined $p->{time_text} ? split(' ', $p->{time_text}) : ('-', '-');
        push @head, @position;
    }
    elsif (defined $p->{class}) {
        push @head, $p->{class};
    }
    substr($body, 0, 0, join(' ', @head) . "\n");
    return \$body;
}

# A fix, keys in their sorted order, straight into the text as below.
sub _fix ($p) {
    my $json = '{"class":' . _scalar($p->{class});
    $json .= ',"error_radius":' . _scalar(_num($p->{error_radius})) if defined $p->{error_radius};
    $json .= ',"lat":' . _scalar(_num($p->{lat})) . ',"lon":' . _scalar(_num($p->{lon}));
    $json .= ',"orientation":' . _scalar(_num($p->{orientation})) if defined $p->{orientation};
    $json .= ',"qc":' . _scalar($p->{qc}) if defined $p->{qc};
    $json .= ',"satellite":' . _scalar($p->{satellite});
    $json .= ',"semi_major":' . _scalar(_num($p->{semi_major})) if defined $p->{semi_major};
    $json .= ',"semi_minor":' . _scalar(_num($p->{semi_minor})) if defined $p->{semi_minor};
    return $json . ',"time":' . _scalar(_iso($p->{time_text})) . '}';
}

# What every surfacing has many of, its properties and its samples, and
# what a listing of many passes has many of, fixes and pass texts, is
# written here straight into the text, keys in their sorted order, rather
# than built as hashes and arrays for _json: each a fifth of the file's
# time, and four fifths of it for a listing of 60,000 passes.

# Rows of numbers, a missing one null (or $null).
sub _rows ($out, $rows, $from, $null) {
    $$out .= '[' . join(',', map { '[' . join(',', map { defined ? $_ + 0 : $null } @$_[ $from .. $from + 2 ]) . ']' } @$rows) . ']';
}

sub _profile ($prof, $kind) {
    my $samples = $prof->{samples} // [];
    my %out = (kind => $prof->{label} // $kind, samples => sub ($out) { _rows($out, $samples, 0, 'null') });
    $out{qc} = sub ($out) { _rows($out, $samples, 3, 0) } if grep { @$_ > 3 } @$samples;
    if (ref $prof->{breaks} eq 'ARRAY' && @{ $prof->{breaks} }) {
        $out{breaks} = [ map { { before => _num($_->{before}), lost => _num($_->{lost}), why => $_->{why} } }
                         @{ $prof->{breaks} } ];
    }
    return \%out;
}

# A property's key by its name: the same few names in every surfacing, and
# a sixth of the file's time when each was made again.
my %KEY_OF;

sub _surfacing ($sf, $r) {
    my ($msgs, $passes) = ($sf->{messages}, $sf->{passes});
    my (@props, @warnings, %seen, $profile, $float_id);
    for my $pr (@{ $r->{properties} }) {
        my ($name, $text) = ($pr->[0], $pr->[1] // '');
        if ($name eq 'Warning') { push @warnings, "$text"; next }
        my $key = $KEY_OF{$name} //= key_of($name);
        $key .= '_' . $seen{$key} if $seen{$key}++;
        my ($value, $unit) = number_of($text);
        $profile = $value if $key eq 'profile_number';
        $float_id = "$text" if $key eq 'float_id';
        push @props, '{"key":' . _string($key) . ',"name":' . _scalar($name) . ',"text":' . _string("$text")
                   . ',"unit":' . _string($unit) . ',"value":' . _scalar($value) . '}';
    }
    my $c = $r->{message_counts};
    return $float_id, {
        first_message  => $msgs->[0] ? _iso($msgs->[0]{time_text}) : _iso_epoch(Tolvane::Output::span_of($sf, 'start')),
        last_message   => $msgs->[-1] ? _iso($msgs->[-1]{time_text}) : _iso_epoch(Tolvane::Output::span_of($sf, 'end')),
        profile_number => $profile,
        fixes          => sub ($out) { $$out .= '[' . join(',', map { _fix($_) } Tolvane::Output::fixes(@$passes)) . ']' },
        message_counts => ref $c eq 'HASH'
            ? { map { ($_ => ($c->{$_} // 0) + 0) } qw(expected received good repaired missing) } : undef,
        counts_text    => [ map { "$_" } @{ $r->{counts} } ],
        properties     => sub ($out) { $$out .= '[' . join(',', @props) . ']' },
        warnings       => \@warnings,
        profiles       => [ map { _profile($_, 'ascent') } @{ $r->{profiles} },
                            @{ ref $r->{extra_profiles} eq 'ARRAY' ? $r->{extra_profiles} : [] } ],
        unreadable     => ($sf->{unreadable} // 0) + 0,
        (defined $r->{suggested} ? (suggested_float_type => "$r->{suggested}") : ()),
        passes         => sub ($out) {
            my $sep = '[';
            for (@{ $sf->{listing_passes} // [] }) {
                $$out .= $sep . '{"end":' . _scalar(_iso_epoch($_->{end})) . ',"start":' . _scalar(_iso_epoch($_->{start})) . ',"text":"';
                # Escaped and appended a piece at a time: a long text is held
                # once more, not three times.
                my $text = ds_text($_->{pass});
                for (my $at = 0; $at < length $$text; $at += 65536) {
                    my $piece = substr $$text, $at, 65536;
                    $$out .= $piece =~ $ESCAPED ? _escaped($piece) : $piece;
                }
                $$out .= '"}';
                $sep = ',';
            }
            $$out .= $sep eq '[' ? '[]' : ']';
        },
    };
}

# $float: { argos_id, surfacings => [ { surfacing, result } ] }, as the
# driver builds it; $type: the float type's name.
sub float_json ($float, $type) {
    my ($id, @surf);
    for (@{ $float->{surfacings} }) {
        my ($float_id, $surf) = _surfacing($_->{surfacing}, $_->{result});
        $id //= $float_id;
        push @surf, $surf;
    }
    my $out = '';
    _json(\$out, { schema_version => $SCHEMA_VERSION, argos_id => "$float->{argos_id}",
                   float_type => $type, float_id => $id, surfacings => \@surf });
    $out .= "\n";
    return $out;
}

1;

__END__

=head1 NAME

Tolvane::Json - a float's decode as JSON, for the history store

=head1 FUNCTIONS

C<float_json($float, $type)> returns the text of "<Argos ID>.json" (keys in
a fixed order, ASCII only), laid out as decoders/float-json.md describes.
C<ds_text($pass)> writes a pass of the listing reader back as a DS listing
does, and returns a reference to the text.  C<number_of($text)> and
C<key_of($name)> are how a property's text becomes a number with its unit
and its name a key.

=cut
