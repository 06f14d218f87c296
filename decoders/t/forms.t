use v5.36;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/../lib", "$FindBin::Bin/lib";
use Tolvane::Decoder;
use Tolvane::Listing;
use Tolvane::TestKit qw(read_summary slurp);
use Tolvane::FormKit qw(render FORMS float_passes locations_only fixture_forms fixture_passes fixture_text);

my @warnings;
$SIG{__WARN__} = sub { push @warnings, @_ };

my %PLUGIN = ('APEX V1' => 'Tolvane::ApexV1', 'APEX V2' => 'Tolvane::ApexV2', PROVOR => 'Tolvane::Provor');

sub decoded ($type, $text) { +{ map { @$_ } @{ Tolvane::Decoder::decode_text($PLUGIN{$type}, $text) } } }

# Without the Argos times (hex copies carry none) the float's clock cannot
# be checked: that warning is left out of the comparison.
sub sections ($files) {
    my $s = read_summary($files->{'summary.txt'});
    return { counts => $s->{counts},
             properties => [ grep { !/^Service Argos ID / && !/^Warning +: .*the float's clock may be wrong$/ } @{ $s->{properties} } ] };
}

sub profiles ($data) { [ $data =~ /^(Profile .*?\n)\n/msg ] }

# Each form decodes as the same messages in DS form.  Copies on lines of
# their own have no platform, time or place: their float's counts,
# properties and profile are the same.
subtest 'every form, every float type: the same result as DS' => sub {
    for my $type (sort keys %PLUGIN) {
        my @passes = float_passes($type);
        my $ds = decoded($type, render(ds => @passes));
        my ($data) = grep { /-data\.txt$/ } keys %$ds;
        like $ds->{$data}, qr/^Profile /m, "$type: DS has a profile";
        for my $form (grep { $_ ne 'ds' } FORMS) {
            my $got = decoded($type, render($form => @passes));
            if ($form eq 'hex') {
                my $name = $type eq 'PROVOR' ? 'hex' : 'hex-4321';
                ok $got->{"$name-data.txt"}, "$type, $form: the float is $name";
                is_deeply sections($got), sections($ds), "$type, $form: counts and properties";
                is_deeply profiles($got->{"$name-data.txt"} // ''), profiles($ds->{$data}), "$type, $form: profile";
                next;
            }
            is_deeply $got, $ds, "$type, $form: every file";
        }
    }
};

# An e-mail saved whole with the text as its body, quoted-printable: lines
# padded with blanks, as DS headers are, end in "=20", and long ones are
# broken with a "=".
sub quoted_printable_mail ($text) {
    require MIME::QuotedPrint;
    return "From: service\nSubject: listing\nMIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n"
         . "Content-Transfer-Encoding: quoted-printable\n\n"
         . MIME::QuotedPrint::encode_qp($text =~ s/^(.{40,79})$/sprintf '%-84s', $1/megr);
}

# An e-mail with the text attached in base64, after a picture, which stays
# as it is.
sub attached_mail ($text) {
    require MIME::Base64;
    my $picture = MIME::Base64::encode_base64(join '', map { chr(($_ * 7919) % 256) } 1 .. 2000);
    return qq{From: service\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary="=_b1"\n\n}
         . "--=_b1\nContent-Type: text/plain\n\nDear all, the listing is attached.\n\n"
         . "--=_b1\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\n$picture\n"
         . qq{--=_b1\nContent-Type: text/plain; name="listing.txt"\nContent-Transfer-Encoding: base64\n\n}
         . MIME::Base64::encode_base64($text) . "\n--=_b1--\n";
}

# An e-mail client's plain text: a line longer than $width broken at its
# last blank before that width, again and again; a word longer stays whole.
sub wrapped ($text, $width) {
    return $text =~ s/^(.{$width,})$/my $l = $1; $l =~ s{\G(.{1,$width})(?: |\z)}{$1\n}g; $l =~ s{\n\z}{}r/megr;
}

# Files as every system saves them: CRLF, a CR alone (old Mac files,
# Excel's Macintosh CSV) and the CR CR LF of terminal captures; UTF-8 with
# a byte order mark, also before each of two files joined, and UTF-16;
# text copied from a web page, no-break spaces for blanks, also in
# Windows-1252 (Tolvane stages a paste in the system's encoding); a CSV saved
# again by a spreadsheet with decimal commas; e-mails saved whole; text
# quoted in a reply or a forward, or wrapped by an e-mail client; and text
# copied from an HTML e-mail with a blank line after each line.
subtest 'files as every system saves them' => sub {
    my @passes = float_passes('APEX V1');
    my $ds = decoded('APEX V1', render(ds => @passes));
    my $bom = "\xEF\xBB\xBF";
    require Encode;
    for my $form (grep { $_ ne 'hex' } FORMS) {
        my $text = render($form => @passes);
        my @saved = (
            [ CRLF => $text =~ s/\n/\r\n/gr ], [ CR => $text =~ s/\n/\r/gr ], [ 'CR CR LF' => $text =~ s/\n/\r\r\n/gr ],
            [ 'UTF-8 with a BOM' => "$bom$text" ],
            [ 'UTF-16 LE' => Encode::encode('UTF-16LE', "\x{FEFF}$text") ], [ 'UTF-16 BE' => Encode::encode('UTF-16', $text) ],
            [ 'no-break spaces' => $text =~ s/  / \xC2\xA0/gr ],
            [ 'no-break spaces, saved in Windows-1252' => $text =~ s/  / \xA0/gr ],
            [ 'an e-mail, quoted-printable' => quoted_printable_mail($text) ],
            [ 'an e-mail, quoted-printable, CRLF' => quoted_printable_mail($text) =~ s/\n/\r\n/gr ],
            [ 'attached to an e-mail in base64' => attached_mail($text) ],
            [ 'quoted in a reply' => $text =~ s/^/> /mgr ], [ 'quoted in a reply to a reply' => $text =~ s/^/>> /mgr ],
            [ 'a blank line after each line' => $text =~ s/\n/\n\n/gr ],
            [ 'wrapped at 76 characters by an e-mail client' => wrapped($text, 76) ],
        );
        push @saved, [ 'two files with BOMs joined' => $bom . render(ds => $passes[0]) . $bom . render(ds => @passes[1 .. $#passes]) ]
            if $form eq 'ds';
        push @saved, [ 'decimal commas, as a spreadsheet in a European language saves them' => $text =~ s/"(-?\d+)\.(\d+)"/"$1,$2"/gr ],
                     [ 'a quoted field with line ends' => $text =~ s/"PROF"/"PR\nO\r\nF"/gr ]
            if $form eq 'csv';
        is_deeply decoded('APEX V1', $_->[1]), $ds, "$form, $_->[0]" for @saved;
    }
};

subtest 'forms mixed in one listing' => sub {
    my @passes = float_passes('APEX V1');
    my $ds = decoded('APEX V1', render(ds => @passes));
    my $mixed = "From the service:\n" . render(csv => $passes[0]) . "\nand by mail:\n" . render(email => $passes[1]);
    is_deeply decoded('APEX V1', $mixed), $ds, 'CSV then an e-mail';
    $mixed = render(xml => $passes[1]) . render(ds => $passes[0]);
    is_deeply decoded('APEX V1', $mixed), $ds, 'XML then DS';
    (my $escaped = render(xml => @passes)) =~ s/&/&amp;/g;
    $escaped =~ s/</&lt;/g;
    (my $soap = render(soap => $passes[0])) =~ s{<return>.*</return>}{<return>$escaped</return>}s;
    is_deeply decoded('APEX V1', $soap), $ds, 'XML in a SOAP answer';
    (my $pretty = $soap) =~ s{>(?=<(?:/?soap|/?ns2|return))}{>\n  }g;
    is_deeply decoded('APEX V1', $pretty), $ds, 'XML in a SOAP answer, an element a line';
    ($soap = render(soap => @passes)) =~ s{<return>.*</return>}{'<return><![CDATA[' . render(csv => @passes) . ']]></return>'}se;
    is_deeply decoded('APEX V1', $soap), $ds, 'CSV as CDATA in a SOAP answer';
    is_deeply decoded('APEX V1', render(csv => @passes) . render(csv => @passes)), $ds, 'a CSV download twice';
    is_deeply decoded('APEX V1', render(csv => $passes[0]) . render(csv => @passes)), $ds, 'CSV downloads that overlap';
    (my $lines = render(xml => @passes)) =~ s/></>\n</g;
    $lines =~ s{<(rawData|latitude)>([^<]*)<}{<$1>\n      $2\n    <}g;
    is_deeply decoded('APEX V1', $lines), $ds, 'XML with text on lines of its own';
    is_deeply decoded('APEX V1', $lines =~ s/\n/\n\n/gr), $ds, 'the same with a blank line after each line';
    my $xml = render(xml => @passes);
    utf8::upgrade($xml);
    utf8::encode($xml);    # saved by an editor as UTF-8, still declared ISO-8859-1
    is_deeply decoded('APEX V1', $xml), $ds, 'XML in UTF-8';
};

# Past 65534 of anything, a pattern that repeats a group stops and warns:
# lines of a pretty-printed XML answer, blank lines between CSV rows, the
# characters of a quoted field.
subtest 'answers longer than a pattern repeats' => sub {
    my @passes = float_passes('APEX V1');
    my $ds = decoded('APEX V1', render(ds => @passes));
    my $n = 66_000;
    (my $lines = render(xml => @passes)) =~ s/></>\n</g;
    my @w = @warnings;
    is_deeply decoded('APEX V1', $lines =~ s{(?<=</message>\n)}{"<!-- -->\n" x $n}er), $ds, "XML of more than $n lines";
    is_deeply decoded('APEX V1', $lines =~ s{(?<=</message>\n)}{"\n" x $n}er), $ds, "XML with $n blank lines";
    my $csv = render(csv => @passes);
    is_deeply decoded('APEX V1', $csv =~ s/\n/"\n" x $n/er), $ds, "CSV with $n blank lines after its header";
    my ($first) = $csv =~ /\n("[^\n]*)\n/;
    (my $long = $first) =~ s/"PROF"/'"PR""OF' . ('x' x $n) . '"'/e;
    is_deeply [ (Tolvane::Form::Csv::_fields($long, ';'))[ 3, 38 ] ], [ 'PR"OF' . 'x' x $n, (Tolvane::Form::Csv::_fields($first, ';'))[38] ],
        "a row with a quoted field of $n characters: that field and the message after it";
    is_deeply [ @warnings[ @w .. $#warnings ] ], [], 'no warning';
};

# Read once, a long run of digits costs its length; it took minutes when
# every split of it was tried.
subtest 'a field of many digits' => sub {
    my @passes = float_passes('APEX V1');
    my $csv = render(csv => @passes);
    my $got = decoded('APEX V1', $csv =~ s/"-68\.57"/'"' . ('0' x 50_000) . 'x"'/er);
    like $got->{'summary.txt'}, qr/^2026-12-20 17:31:22 +-68\.575 +77\.956 +A$/m, 'the other fix stands';
    unlike $got->{'summary.txt'}, qr/^2026-12-20 17:08:17 /m, 'the latitude that is no number gives no fix';
};

# A pass's platform is looked up once for each element above it: with each
# pass walking all those above it, this took a minute.
subtest 'satellite passes that are never closed' => sub {
    my @passes = float_passes('APEX V1');
    my $unclosed = render(xml => @passes) =~ s/(?=<satellitePass>)/'<satellitePass>' x 3000/er;
    is_deeply decoded('APEX V1', $unclosed), decoded('APEX V1', render(ds => @passes)), 'the passes as DS gives them';
};

# An element's text is trimmed in time linear in its length: the blanks
# amid it were each tried as the start of the blanks at its end.
subtest 'a long run of blanks amid an element' => sub {
    my @passes = float_passes('APEX V1');
    my $xml = render(xml => @passes) =~ s{<rawData>(\w{10})}{'<rawData>' . $1 . "\t" x 100_000}er;
    is_deeply decoded('APEX V1', $xml), decoded('APEX V1', render(ds => @passes)), 'the messages as DS gives them';
};

# Messages without a date of their own take their pass's, which is read once
# for the pass: read again for each message, this pass took a minute.
subtest 'a pass of many messages without dates' => sub {
    my ($pass) = float_passes('APEX V1');
    my $xml = render(xml => $pass) =~ s{<(bestDate|date)>[^<]*</\1>}{}gr;
    $xml =~ s{(<message>.*</message>)}{$1 x 1000}e;
    my $got = decoded('APEX V1', $xml);
    like $got->{'summary.txt'}, qr/^ +1 +1000 +1000\n +2 +2000 +2000\n/m, 'every copy counted';
    is scalar(() = $got->{'18862-data.txt'} =~ /^2026-12-20 17:00:00 /mg), 5000, "each at the pass's time";
};

# A surfacing e-mailed as DS and downloaded from the web service, which
# gives five decimals, two-letter satellites and the error ellipse: one set
# of passes, told as finely as either form tells it, in either order.
subtest 'the same passes as DS and from the web service' => sub {
    my @passes = float_passes('APEX V1');
    my @fine = map { +{ %$_, sat => "$_->{sat}P", lat => $_->{lat} - 0.00012, lon => $_->{lon} + 0.00039 } } @passes;
    # The second fix's latitude on a rounding boundary: -68.5735, which DS
    # writes -68.574, is -68.573 to three decimals in binary.
    ($passes[1]{lat}, $fine[1]{lat}) = (-68.574, -68.5735);
    my $ds = decoded('APEX V1', render(ds => @passes));
    $fine[0]{ellipse} = [ 199, 684, 58, 86 ];
    for my $form (qw(csv xml)) {
        my $alone = decoded('APEX V1', render($form => @fine));
        for my $order ([ ds => $form ], [ $form => 'ds' ]) {
            my $text = join '', map { render($_, $_ eq 'ds' ? @passes : @fine) } @$order;
            my $both = decoded('APEX V1', $text);
            is_deeply sections($both), sections($ds), "@$order: the counts and warnings of one delivery";
            is_deeply read_summary($both->{'summary.txt'})->{position}, read_summary($alone->{'summary.txt'})->{position},
                "@$order: the service's fixes";
            is $both->{'18862-data.txt'}, $alone->{'18862-data.txt'}, "@$order: the data file of the service's answer alone";
        }
    }
    # Passes without a fix: the same by their messages.
    my @unlocated = map { +{ %$_, lat => undef } } @passes;
    my @fine_unlocated = map { +{ %$_, lat => undef } } @fine;
    my $ds_unlocated = decoded('APEX V1', render(ds => @unlocated));
    for my $form (qw(csv xml)) {
        my $alone = decoded('APEX V1', render($form => @fine_unlocated));
        for my $order ([ ds => $form ], [ $form => 'ds' ]) {
            my $both = decoded('APEX V1', join '', map { render($_, $_ eq 'ds' ? @unlocated : @fine_unlocated) } @$order);
            is_deeply sections($both), sections($ds_unlocated), "@$order, no fix: the counts and warnings of one delivery";
            is $both->{'18862-data.txt'}, $alone->{'18862-data.txt'}, "@$order, no fix: the data file of the service's answer alone";
        }
    }
    # Delivered before its fix was worked out, and again with it, in DS or
    # from the service: the pass with its fix.
    for my $form (qw(ds csv)) {
        my @located = $form eq 'ds' ? @passes : @fine;
        my $alone = decoded('APEX V1', render($form => @located));
        for my $late (0, 1) {
            my @text = (render(ds => @unlocated), render($form => @located));
            my $both = decoded('APEX V1', join '', $late ? reverse @text : @text);
            my $name = $late ? "$form with fixes, then DS without" : "DS without fixes, then $form with them";
            is_deeply sections($both), sections($ds), "$name: the counts and warnings of one delivery";
            is $both->{'18862-data.txt'}, $alone->{'18862-data.txt'}, "$name: the data file of the one with fixes";
        }
    }
};

# DS writes a platform ID with zeros before it (049887), the web service as
# a number (49887): one float, named as DS names it; alone, the service's
# name stands.
subtest 'a platform ID that DS writes with leading zeros' => sub {
    my @passes = map { +{ %$_, id => '049887' } } float_passes('APEX V1');
    my @service = map { +{ %$_, id => '49887' } } @passes;
    my $ds = decoded('APEX V1', render(ds => @passes));
    for my $form (qw(csv xml)) {
        for my $order ([ ds => $form ], [ $form => 'ds' ]) {
            is_deeply decoded('APEX V1', join '', map { render($_, $_ eq 'ds' ? @passes : @service) } @$order), $ds, "@$order";
        }
        ok decoded('APEX V1', render($form => @service))->{'49887-data.txt'}, "$form alone: 49887";
    }
    # As the history store gives back passes of both, each written as DS.
    my @mixed = map { $_ % 2 ? $service[$_] : $passes[$_] } 0 .. $#passes;
    is_deeply decoded('APEX V1', render(ds => @mixed)), $ds, 'DS passes with and without the zeros';
};

# A platform ID names the float's files: one that is no Argos ID names none.
subtest 'platform IDs that are no Argos ID' => sub {
    my @passes = float_passes('APEX V1');
    for my $form (qw(csv xml)) {
        for my $id ('../../18862', '18862"', '188', '') {
            (my $text = render($form => @passes)) =~ s/(["<>])18862(["<])/$1$id$2/g;
            my $files = decoded('APEX V1', $text);
            is_deeply [ sort grep { $_ ne 'summary.txt' } keys %$files ], [ 'unknown-data.txt', 'unknown.json', 'unknown.svg' ],
                "$form, platform ID '$id'";
        }
    }
};

subtest 'a cut download, locations without messages, no message at all' => sub {
    my @passes = float_passes('APEX V2');
    my $cut = decoded('APEX V2', render(csv => @passes) . "MAX_RESPONSE_REACHED\n");
    my $s = read_summary($cut->{'summary.txt'});
    is $s->{counts}[0], 'The listing is incomplete: the download was cut by the service', 'the cut is said';
    is scalar @{ $s->{position} }, 2, 'the fixes are listed';

    my $only = read_summary(decoded('APEX V2', locations_only(render(csv => @passes)))->{'summary.txt'});
    is $only->{counts}[0], 'Note: this file holds locations but no messages', 'the missing messages are said';
    is_deeply $only->{position}, $s->{position}, 'and the fixes listed';
    # Messages in another form: the note would be false.
    my $ds = render(ds => @passes);
    for my $case ([ 'a download of locations and a DS listing' => locations_only(render(csv => @passes)) . $ds ],
                  [ 'a line that names such columns, then a DS listing' => "Platform ID; Latitude; Longitude\n\n$ds" ]) {
        is_deeply decoded('APEX V2', $case->[1]), decoded('APEX V2', $ds), $case->[0];
    }
    my $plain = "Platform ID,Satellite,Location date,Location class,Latitude,Longitude,Error radius\n"
              . "18862,M,2026-12-20 17:08:17,2,-68.570,77.964,199\n";
    # Its names hold blanks, at which an e-mail client breaks a long line.
    for my $case ([ '' => $plain ], [ ', wrapped at 76 characters' => wrapped($plain, 76) ],
                  [ ', wrapped at 50 characters' => wrapped($plain, 50) ]) {
        my $floats = Tolvane::Listing::floats(Tolvane::Listing::parse($case->[1]));
        my $f = $floats->[0]{surfacings}[0]{passes}[0];
        is_deeply [ scalar @$floats, @$f{qw(time_text class lat lon error_radius)} ], [ 1, '2026-12-20 17:08:17', '2', -68.57, 77.964, 199 ],
            "a location file with plain comma-separated columns$case->[0]";
    }

    for my $text ("\"platformId\";\"satellite\"\n\"18862\";\"M\";\n", "<data><satellitePass></satellitePass></data>\n",
                  "hello\n" . ('AB' x 30) . "\n") {
        is read_summary(decoded('APEX V1', $text)->{'summary.txt'})->{counts}[0], 'No Argos pass found in the input',
            'no message: ' . substr($text, 0, 12);
    }
};

subtest 'the error ellipse' => sub {
    my @passes = float_passes('APEX V1');
    $passes[0]{ellipse} = [ 199, 684, 58, 86 ];
    for my $form (qw(csv xml)) {
        my $l = Tolvane::Listing::parse(render($form => @passes));
        is_deeply [ @{ $l->{passes}[0] }{qw(error_radius semi_major semi_minor orientation)} ], [ 199, 684, 58, 86 ], "$form: on the pass";
        ok !exists $l->{passes}[1]{error_radius}, "$form: class A has none";
        my $data = decoded('APEX V1', render($form => @passes))->{'18862-data.txt'};
        like $data, qr/^Date_UTC Time_UTC +Sat Class Latitude Longitude +QC +Radius +SemiMaj +SemiMin +Orient\n.* 1 +199 +684 +58 +86\n.* 1 +- +- +- +-\n/m,
            "$form: in the data file's passes";
        my $fixes = read_summary(decoded('APEX V1', render($form => @passes))->{'summary.txt'})->{position};
        is $fixes->[0], '2026-12-20 17:08:17  -68.570   77.964  2', "$form: the fixes keep their lines";
    }
    unlike decoded('APEX V1', render(ds => @passes))->{'18862-data.txt'}, qr/Radius/, 'DS has no ellipse columns';
};

# A copy count that no pass can hold makes its message unreadable, and says why.
subtest 'implausible copy counts' => sub {
    my @passes = float_passes('APEX V1');
    my $ds = render(ds => @passes);
    for my $count ('9223372036854775807', '99999999999999999999999', '-5', '1000') {
        (my $t = $ds) =~ s/^(\s+2026-12-20 17:01:00)\s+\d+/$1 $count/m or die;
        my $files = decoded('APEX V1', $t);
        my $s = read_summary($files->{'summary.txt'});
        ok((grep { $_ eq 'Unreadable messages: 1 (copy count over 999 or below 0)' } @{ $s->{counts} }), "$count: said");
        unlike $files->{'18862-data.txt'}, qr/1e\+|\s-1\s/, "$count: no such count in the data file";
        my $l = Tolvane::Listing::parse($t);
        is scalar @{ $l->{passes}[0]{messages} }, @{ $passes[0]{messages} } - 1, "$count: the other messages are read";
        (my $csv = render(csv => @passes)) =~ s/"2026-12-20T17:01:00.000Z";"2"/"2026-12-20T17:01:00.000Z";"$count"/g;
        is Tolvane::Listing::floats(Tolvane::Listing::parse($csv))->[0]{surfacings}[0]{implausible_copies}, 1, "$count: in CSV too";
    }
    (my $t = $ds) =~ s/^(\s+2026-12-20 17:01:00)\s+\d+/$1 999/m;
    is Tolvane::Listing::parse($t)->{passes}[0]{messages}[1]{copies}, 999, '999 copies are read';
};

subtest 'copies on lines of their own' => sub {
    my @passes = float_passes('APEX V1');
    my ($one) = render(hex => { messages => [ $passes[0]{messages}[2] ] }) =~ /(.*)\n/;
    # Inside a pass, after its header or a message, such a line is a message's.
    my $ds = render(ds => @passes);
    (my $in = $ds) =~ s/^(01234 18862 [^\n]* N [^\n]*\n)/$1$one\n/m or die;
    my $l = Tolvane::Listing::parse($in);
    is_deeply [ map { $_->{argos_id} } @{ $l->{passes} } ], [ '18862', '18862' ], 'after a header: not a pass of its own';
    $l = Tolvane::Listing::parse("$ds$one\n$one\n");
    is scalar @{ $l->{passes} }, 2, 'after a message: not a pass of its own, nor the line after it';
    $l = Tolvane::Listing::parse("${ds}Regards\n$one\n$one\n");
    is_deeply [ map { $_->{argos_id} } @{ $l->{passes} } ], [ '18862', '18862', 'hex' ], 'after other text: one pass';
    is scalar @{ $l->{passes}[2]{messages} }, 2, 'of both copies';
    my $hex = render(hex => @passes);
    is_deeply Tolvane::Listing::parse(wrapped($hex, $_))->{passes}, Tolvane::Listing::parse($hex)->{passes},
        "wrapped at $_ characters by an e-mail client" for 76, 50, 30;
    my $l64 = Tolvane::Listing::parse(('0F' x 32) . "\n" . join(' ', ('0F') x 31) . "\n" . ('0F' x 33) . "\n0F0" . ('0F' x 30) . "\n");
    is scalar @{ $l64->{passes}[0]{messages} }, 2, '64 and 62 digits, not 66 nor bytes split';
};

subtest 'DS as e-mailed and captured' => sub {
    my @passes = float_passes('APEX V1');
    my $want = Tolvane::Listing::floats(Tolvane::Listing::parse(render(ds => @passes)));
    for my $case ([ 'two e-mails, a banner, a run-on header, lines of 1 and 3 values', render(email => @passes) ],
                  [ 'satellites of two characters', render(ds => map { { %$_, sat => $_->{sat} . 'A' } } @passes) ],
                  [ 'an unlocated header run on', render(ds => map { { %$_, lat => undef } } @passes) ]) {
        my ($name, $text) = @$case;
        $text =~ s/^(\d{5} \S+ +\d+ +\d+ [A-Z]+)\n\s+(2026)/$1 $2/mg if $name =~ /unlocated/;
        my $got = Tolvane::Listing::floats(Tolvane::Listing::parse($text));
        my $w = $name =~ /unlocated/ ? Tolvane::Listing::floats(Tolvane::Listing::parse(render(ds => map { { %$_, lat => undef } } @passes))) : $want;
        is_deeply [ map { [ $_->{time_text}, $_->{copies}, $_->{hex} ] } @{ $got->[0]{surfacings}[0]{messages} } ],
            [ map { [ $_->{time_text}, $_->{copies}, $_->{hex} ] } @{ $w->[0]{surfacings}[0]{messages} } ], $name;
    }
    my $l = Tolvane::Listing::parse(render(ds => map { { %$_, sat => 'MA' } } @passes));
    is $l->{passes}[0]{satellite}, 'MA', 'a two-character satellite is kept';
};

# A pass header is some 80 columns: an e-mail client that wraps narrower,
# or a reply quoted several times over, breaks it before its fix, and a
# header run on into its first message (the e-mail form's second) before
# that message's date.
subtest 'DS headers wrapped by an e-mail client' => sub {
    my @passes = float_passes('APEX V1');
    my $ds = decoded('APEX V1', render(ds => @passes));
    for my $form (qw(ds email)) {
        my $text = render($form => @passes);
        for my $case ([ 72 => '', $text ], [ 66 => '', $text ], [ 56 => '', $text ], [ 50 => '', $text ],
                      [ 56 => ', blanks collapsed', $text =~ tr/ / /sr ],
                      [ 56 => ', headers padded to 80 columns', $text =~ s/^(\d{5} .*)$/sprintf '%-80s', $1/mger ],
                      [ 72 => ', quoted four times', $text =~ s/^/> > > > /mgr ]) {
            my ($width, $how, $t) = @$case;
            is_deeply decoded('APEX V1', wrapped($t, $width)), $ds, "$form, wrapped at $width characters$how";
        }
    }
};

# Wrapped value lines make a message of more lines than usual, where its
# number of values decides: a message of 32 bytes, as a float of a 20-bit
# Argos ID sends, keeps its last.
subtest 'messages of 32 bytes wrapped by an e-mail client' => sub {
    my @bytes = map { my $m = $_; [ map { ($_ * 37 + $m) % 256 } 1 .. 32 ] } 1 .. 3;
    my $text = Tolvane::TestKit::listing_text({ id => '18862', sat => 'M', sensors => 32, class => '2', time => '2026-12-20 17:08:17',
                                                lat => -68.570, lon => 77.964,
                                                messages => [ map { [ "2026-12-20 17:0$_:00", 1, $bytes[$_] ] } 0 .. 2 ] });
    my $hex = sub ($t) { [ map { $_->{hex} } @{ Tolvane::Listing::parse($t)->{passes}[0]{messages} } ] };
    is scalar(grep { length == 64 } @{ $hex->($text) }), 3, 'unwrapped: three messages of 32 bytes';
    is_deeply $hex->(wrapped($text, $_)), $hex->($text), "wrapped at $_ characters" for 72, 60;
};

# What a DS run loads, seen in a process of its own.
subtest 'a DS listing loads no reader of the other forms' => sub {
    my $dir = Tolvane::TestKit::scratch_dir();
    my $probe = 'use Tolvane::Decoder; open my $fh, "<", $ARGV[0] or die; local $/;'
              . ' Tolvane::Decoder::decode_text("Tolvane::ApexV1", scalar <$fh>);'
              . ' print join " ", grep { $_ eq q(XML/LibXML.pm) || $_ eq q(Tolvane/Form.pm) } sort keys %INC';
    for my $case ([ ds => '' ], [ xml => 'Tolvane/Form.pm XML/LibXML.pm' ]) {
        my ($form, $want) = @$case;
        open my $fh, '>:raw', "$dir/$form.txt" or die;
        print {$fh} render($form => float_passes('APEX V1'));
        close $fh;
        open my $out, '-|', $^X, "-I$FindBin::Bin/../lib", '-e', $probe, "$dir/$form.txt" or die "run: $!";
        local $/;
        is <$out> // '', $want, "$form: " . ($want || 'none');
    }
};

# The committed files of each form (make_fixtures.pl writes them) decode as
# the same passes in DS form.
subtest 'fixtures' => sub {
    my $dir = "$FindBin::Bin/../../tests/fixtures/listings";
    for my $f (fixture_forms()) {
        my ($file, $type, $form) = @$f;
        my $ds = decoded($type, render(ds => fixture_passes($file)));
        my $got = decoded($type, slurp("$dir/$file"));
        if ($form eq 'hex') { is_deeply sections($got), sections($ds), "$file: counts and properties" }
        elsif ($file =~ /cut|locations/) { is_deeply read_summary($got->{'summary.txt'})->{position},
                                                      read_summary($ds->{'summary.txt'})->{position}, "$file: the fixes" }
        else { is_deeply $got, $ds, "$file: every file" }
    }
};

# The real excerpts hold no float's messages: what is read of them.
my $dir = "$FindBin::Bin/../../../shared/samples/other-formats";
my %expect = (    # file => [ platforms, passes, readable messages, their copies, unreadable, fixes ]
    'ws_csv_getCsv_rawData31_2012_AnimalMovement.csv'     => [ 1, 2, 5, 5, 0, 2 ],
    'ws_csv_getCsv_sensor_columns_2014_argos-ruby.csv'    => [ 1, 2, 0, 0, 2, 1 ],
    'ws_xml_getXml_rawData31_2024_smerckel-argos.xml'     => [ 1, 3, 9, 11, 1, 0 ],
    'ds_email_clsamerica_header_decimal31_2012.txt'       => [ 1, 3, 0, 0, 3, 1 ],
);
SKIP: {
    skip 'real listings not found: ' . (2 * keys %expect) . ' checks not run', 1 unless -d $dir;
    subtest 'real excerpts' => sub {
        for my $file (sort keys %expect) {
            my $text = slurp("$dir/$file");
            my $f = Tolvane::Listing::floats(Tolvane::Listing::parse($text));
            my @s = map { @{ $_->{surfacings} } } @$f;
            my @m = map { @{ $_->{messages} } } @s;
            my $copies = 0;
            $copies += $_->{copies} for @m;
            my $unreadable = 0;
            $unreadable += $_->{unreadable} for @s;
            is_deeply [ scalar @$f, scalar(map { @{ $_->{passes} } } @s), scalar @m, $copies, $unreadable,
                        scalar(grep { defined $_->{lat} } map { @{ $_->{passes} } } @s) ], $expect{$file}, $file;
            my $summary = decoded('APEX V1', $text)->{'summary.txt'};
            unlike $summary, qr/Decoding failed|No Argos pass found/, "$file: decoded";
        }
    };
}

is_deeply \@warnings, [], 'no warnings';

done_testing;
