package Tolvane::FormKit;

# Writes a set of passes in each form that Argos messages arrive in: the DS
# listing, the web service's CSV (bare or in a SOAP answer) and XML, copies
# on lines of their own, DS in e-mails and a terminal capture.  Passes are
# those of TestKit's listing_text: { id, sat, class, time, lat, lon,
# program, ellipse => [ radius, major, minor, orientation ],
# messages => [ [ time, copies, bytes ] ] }.

use v5.36;
use Exporter 'import';
use Tolvane::TestKit qw(listing_text);

our @EXPORT_OK = qw(render FORMS CSV_COLUMNS);

use constant FORMS => qw(ds csv soap xml email hex);

my @COLUMNS = qw(programNumber platformId platformType platformModel platformName platformHexId
    satellite bestMsgDate duration nbMessage message120 bestLevel frequency locationDate latitude
    longitude altitude locationClass gpsSpeed gpsHeading latitude2 longitude2 altitude2 index nopc
    errorRadius semiMajor semiMinor orientation hdop bestDate compression type alarm concatenated
    date level doppler rawData);
sub CSV_COLUMNS () { @COLUMNS }

sub _iso ($t) { defined $t ? ($t =~ s/ /T/r) . '.000Z' : '' }
sub _hex ($bytes) { join '', map { sprintf '%02X', $_ } @$bytes }

# The fields of a pass, as the service writes them.
sub _pass_fields ($p) {
    my $first = $p->{messages}[0];
    my %f = (programNumber => $p->{program} // 1234, platformId => $p->{id} // '18862', platformType => 'FLOAT',
             platformModel => 'PROF', satellite => $p->{sat} // 'M', bestMsgDate => _iso($first ? $first->[0] : $p->{time}),
             duration => 600, nbMessage => scalar @{ $p->{messages} }, message120 => 0, bestLevel => -128,
             frequency => '4.016339261E8', altitude => '0.0');
    if (defined $p->{lat}) {
        my @e = @{ $p->{ellipse} // [ 0, 0, 0, 0 ] };
        %f = (%f, locationDate => _iso($p->{time}), latitude => $p->{lat}, longitude => $p->{lon} > 180 ? $p->{lon} - 360 : $p->{lon},
              locationClass => $p->{class} // '2', errorRadius => "$e[0].0", semiMajor => "$e[1].0",
              semiMinor => "$e[2].0", orientation => "$e[3].0", hdop => 400);
    }
    return %f;
}

# One row per copy received, as the service gives them.
sub csv_text (@passes) {
    my $t = join(';', map { qq("$_") } @COLUMNS) . "\n";
    for my $p (@passes) {
        my %f = _pass_fields($p);
        for my $m (@{ $p->{messages} }) {
            my ($time, $copies, $bytes) = @$m;
            for my $copy (1 .. $copies) {
                my %r = (%f, bestDate => _iso($time), compression => $copies, type => 'L', alarm => 'N',
                         concatenated => 'N', date => _iso($time), level => '-130.0', doppler => '-1234.5',
                         rawData => _hex($bytes));
                $t .= join(';', map { '"' . ($r{$_} // '') . '"' } @COLUMNS) . ";\n";
            }
        }
    }
    return $t;
}

sub soap_text (@passes) {
    (my $csv = csv_text(@passes)) =~ s/&/&amp;/g;
    $csv =~ s/"/&quot;/g;
    $csv =~ s/</&lt;/g;
    return '<?xml version="1.0" encoding="UTF-8"?>'
         . '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
         . '<ns2:csvResponse xmlns:ns2="http://service.dataxmldistribution.argos.cls.fr/types"><return>'
         . $csv . "</return></ns2:csvResponse></soap:Body></soap:Envelope>\n";
}

# On one line and in ISO-8859-1, as the service sends it; the platform's
# model carries a letter outside ASCII.
sub xml_text (@passes) {
    my $x = qq(<?xml version="1.0" encoding="ISO-8859-1"?><data version="1.0">);
    my $el = sub ($name, $v) { defined $v && length $v ? "<$name>$v</$name>" : '' };
    my ($program, $platform) = ('', '');
    for my $p (@passes) {
        my %f = _pass_fields($p);
        if ($f{programNumber} ne $program || $f{platformId} ne $platform) {
            $x .= '</platform>' if $platform ne '';
            $x .= '</program>' if $program ne '' && $f{programNumber} ne $program;
            $x .= '<program>' . $el->(programNumber => $f{programNumber}) if $f{programNumber} ne $program;
            $x .= '<platform>' . $el->(platformId => $f{platformId}) . "<platformModel>B\xE9b\xE9</platformModel>";
            ($program, $platform) = @f{qw(programNumber platformId)};
        }
        $x .= '<satellitePass>' . join '', map { $el->($_ => $f{$_}) } qw(satellite bestMsgDate duration nbMessage bestLevel frequency);
        if (defined $f{latitude}) {
            $x .= '<location>' . join('', map { $el->($_ => $f{$_}) } qw(locationDate latitude longitude altitude locationClass))
                . '<diagnostic>' . join('', map { $el->($_ => $f{$_}) } qw(errorRadius semiMajor semiMinor orientation hdop))
                . '</diagnostic></location>';
        }
        for my $m (@{ $p->{messages} }) {
            my ($time, $copies, $bytes) = @$m;
            $x .= '<message>' . $el->(bestDate => _iso($time)) . $el->(compression => $copies)
                . join('', map { '<collect><type>L</type>' . $el->(date => _iso($time)) . $el->(rawData => _hex($bytes)) . '</collect>' } 1 .. $copies)
                . '</message>';
        }
        $x .= '</satellitePass>';
    }
    $x .= '</platform></program>' if $platform ne '';
    return "$x</data>\n";
}

# Each copy on a line of its own, every other one with blanks between bytes.
sub hex_text (@passes) {
    my ($t, $n) = ('', 0);
    for my $m (map { @{ $_->{messages} } } @passes) {
        my ($time, $copies, $bytes) = @$m;
        $t .= ($n++ % 2 ? join(' ', map { sprintf '%02X', $_ } @$bytes) : _hex($bytes)) . "\n" for 1 .. $copies;
    }
    return $t;
}

# Two e-mails as a mail client prints them, the passes split between them,
# the second with a terminal session's banner and echoed request, its first
# header running on into its first message and one continuation of one
# value.
sub email_text (@passes) {
    my $half = int((@passes + 1) / 2);
    my $mail = sub ($body) {
        "argos\@example.org \n12/20/2026 05:01 AM\tTo\n\tfloats\@example.org\n\tcc\n\t\n\tSubject\n\tDS DATA\n\t\n\n$body\n";
    };
    my $second = listing_text(@passes[ $half .. $#passes ]);
    $second =~ s/^(\d{5} [^\n]*)\n\s+(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)/$1 $2/;    # the run-on header
    $second =~ s/^(\s+)([0-9A-F]{2})(\s+[0-9A-F]{2}\s+[0-9A-F]{2}\s+[0-9A-F]{2})\n/$1$2\n$1$3\n/m;    # 4 values as 1 and 3
    return $mail->(listing_text(@passes[ 0 .. $half - 1 ]))
         . $mail->("UTC 2026-12-20 06:00\nprv,1234,ds,,\n$second");
}

sub render ($form, @passes) {
    return listing_text(@passes) if $form eq 'ds';
    return { csv => \&csv_text, soap => \&soap_text, xml => \&xml_text, hex => \&hex_text,
             email => \&email_text }->{$form}->(@passes);
}

1;
