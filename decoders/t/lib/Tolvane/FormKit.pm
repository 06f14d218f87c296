package Tolvane::FormKit;

# Writes a set of passes in each form that Argos messages arrive in: the DS
# listing, the web service's CSV (bare or in a SOAP answer) and XML, copies
# on lines of their own, DS in e-mails and a terminal capture.  Passes are
# those of TestKit's listing_text: { id, sat, class, time, lat, lon,
# program, ellipse => [ radius, major, minor, orientation ],
# messages => [ [ time, copies, bytes ] ] }.

use v5.36;
use Exporter 'import';
use Tolvane::TestKit qw(listing_text v1_message1 v2_message1 message2 profile_messages);
use Tolvane::Provor::Encoder;

our @EXPORT_OK = qw(render FORMS CSV_COLUMNS float_passes locations_only fixture_forms fixture_passes fixture_text);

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

# One surfacing of each float type: two located passes, copies counted 1 to 3.
sub float_passes ($type) {
    my @msgs;
    my @samples = map { [ 2 + $_ / 4, 34.7 - $_ / 50, 1800 - 200 * $_ ] } 0 .. 7;
    if ($type eq 'PROVOR') {
        my $E = 'Tolvane::Provor::Encoder';
        my @asc = map { [ 1500 - 100 * $_, 3 + 0.2 * $_, 34.9 - 0.01 * $_ ] } 0 .. 5;
        @msgs = ($E->technical(descent_messages => 1, drift_messages => 0, ascent_messages => 2, clock_h => 21, battery => 12),
                 $E->ctd(kind => 'ascent', date => 40, samples => [ @asc[0 .. 2] ]),
                 $E->ctd(kind => 'ascent', date => 41, samples => [ @asc[3 .. 5] ]),
                 $E->ctd(kind => 'descent', date => 2, samples => [ [ 20, 12.5, 35.2 ], [ 45, 12.1, 35.21 ] ]));
    }
    else {
        my $v = $type eq 'APEX V1' ? 'V1' : 'V2';
        @msgs = (($v eq 'V1' ? v1_message1(len => 8) : v2_message1(len => 8)), message2(),
                 profile_messages($v, samples => \@samples));
    }
    my $day = '2026-12-20';
    return ({ id => '18862', sat => 'M', class => '2', time => "$day 17:08:17", lat => -68.570, lon => 77.964,
              messages => [ map { [ sprintf("$day 17:%02d:00", $_), 1 + $_ % 2, $msgs[$_] ] } 0 .. $#msgs ] },
            { id => '18862', sat => 'N', class => 'A', time => "$day 17:31:22", lat => -68.575, lon => 77.956,
              messages => [ map { [ sprintf("$day 17:%02d:00", 21 + $_), 3, $msgs[$_] ] } 0 .. $#msgs ] });
}

# A CSV answer without the rawData column, as some saved files are.
sub locations_only ($csv) { $csv =~ s/;"rawData"$//mr =~ s/;"[0-9A-F]{62}";$/;/mgr }

# The fixture files of each form: [ file, float type, form, change ], the
# change made to the form's text where there is one.
my @FIXTURES = (
    [ 'csv_apex_v1.csv', 'APEX V1', 'csv' ], [ 'soap_csv_apex_v2.xml', 'APEX V2', 'soap' ],
    [ 'xml_provor.xml', 'PROVOR', 'xml' ], [ 'hex_apex_v2.txt', 'APEX V2', 'hex' ],
    [ 'email_two_messages_apex_v1.txt', 'APEX V1', 'email' ], [ 'ds_apex_v1.txt', 'APEX V1', 'ds' ],
    [ 'csv_cut_apex_v1.csv', 'APEX V1', 'csv', sub ($t) { $t =~ s/(?:^[^\n]*\n){3}\z//m; "${t}MAX_RESPONSE_REACHED\n" } ],
    [ 'csv_locations_only.csv', 'APEX V1', 'csv', \&locations_only ],
);
sub fixture_forms () { map { [ @$_[0 .. 2] ] } @FIXTURES }

# The passes a fixture holds: those of its float type, two messages a pass
# in the e-mails.
sub fixture_passes ($file) {
    my ($f) = grep { $_->[0] eq $file } @FIXTURES or die "no fixture $file";
    my @passes = float_passes($f->[1]);
    @passes = map { { %$_, messages => [ @{ $_->{messages} }[ 0 .. 1 ] ] } } @passes if $f->[2] eq 'email';
    return @passes;
}

sub fixture_text ($file) {
    my ($f) = grep { $_->[0] eq $file } @FIXTURES;
    my $text = render($f->[2] => fixture_passes($file));
    return $f->[3] ? $f->[3]->($text) : $text;
}

1;
