use v5.36;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/../lib", "$FindBin::Bin/lib";
use Tolvane::Listing;
use Tolvane::TestKit qw(listing_text frame real_listings slurp);

my @m = map { frame($_, [ map { ($_ * 13 + 5) % 256 } 1 .. 29 ]) } 1 .. 3;
my $base = listing_text(
    { id => '18862', sat => 'M', class => '2', time => '2009-10-31 17:08:17', lat => -68.570, lon => 77.964,
      messages => [ [ '2009-10-31 17:01:29', 1, $m[0] ], [ '2009-10-31 17:03:08', 2, $m[1] ] ] },
    { id => '18862', sat => 'N', messages => [ [ '2009-10-31 17:20:00', 1, $m[2] ] ] });

sub surf ($text) { Tolvane::Listing::floats(Tolvane::Listing::parse($text)) }

sub hexes ($s) { [ map { sprintf '%02X', $_->{bytes}[1] } @{ $s->{messages} } ] }

subtest 'a plain listing' => sub {
    my $l = Tolvane::Listing::parse($base);
    is scalar @{ $l->{passes} }, 2;
    my $p = $l->{passes}[0];
    is_deeply [ @$p{qw(program argos_id satellite class time_text lat lon)} ],
        [ '01234', '18862', 'M', '2', '2009-10-31 17:08:17', -68.57, 77.964 ];
    is $p->{time}, 1257008897, 'UTC epoch of the fix';
    is_deeply $p->{messages}[1]{bytes}, $m[1], 'message bytes';
    is $p->{messages}[1]{copies}, 2;
    ok !defined $l->{passes}[1]{lat}, 'an unlocated header has no position';
    my $f = surf($base);
    is scalar @$f, 1;
    is scalar @{ $f->[0]{surfacings} }, 1;
    is_deeply [ map { $_->{time_text} } @{ $f->[0]{surfacings}[0]{messages} } ],
        [ '2009-10-31 17:01:29', '2009-10-31 17:03:08', '2009-10-31 17:20:00' ], 'the messages of both passes, in order';
};

# Each irregularity of real listings, applied to the same listing: what the
# reader must still find.
my @irregular = (
    [ 'CRLF line ends and headers padded to 80 columns',
      sub ($t) { $t =~ s/^(\d{5} .*)$/sprintf '%-80s', $1/mge; $t =~ s/\n/\r\n/g; $t } ],
    [ 'e-mail quoting',      sub ($t) { $t =~ s/^/> /mg; $t } ],
    [ 'nested quoting',      sub ($t) { $t =~ s/^/>> /mg; $t =~ s/^>> (\s+2009)/> >$1/mg; $t } ],
    [ 'collapsed blanks',    sub ($t) { $t =~ s/^\s+//mg; $t =~ s/[ ]+/ /g; $t } ],
    [ 'e-mail text between blocks',
      sub ($t) { $t =~ s/^(01234 18862 .* N)$/\nRegards,\nthe operator\n\n-----Original Message-----\nSubject: float 18862 data\n$1/m;
                 "Hello,\nhere are today's messages:\n\n$t\n-- \nsent from the lab\n" } ],
    [ 'wrong sensor and line counts in headers',
      sub ($t) { $t =~ s/^(01234 18862)\s+\d+\s+31/$1   7  4/mg; $t } ],
    [ 'fractional seconds', sub ($t) { $t =~ s/(17:01:29)/$1.616/; $t } ],
    [ 'trailing blanks and no final newline', sub ($t) { $t =~ s/$/   /mg; $t =~ s/\s+\z//; $t } ],
    [ 'blank lines between messages', sub ($t) { $t =~ s/\n(?=\s+2009)/\n\n  \n/g; $t } ],
);
for my $case (@irregular) {
    my ($name, $mangle) = @$case;
    my $f = surf($mangle->($base));
    my $s = $f->[0]{surfacings}[0];
    subtest $name => sub {
        is scalar @$f, 1, 'one platform';
        is_deeply hexes($s), [ '01', '02', '03' ], 'all three messages';
        is $s->{unreadable}, 0, 'none unreadable';
        is_deeply $s->{messages}[1]{bytes}, $m[1], 'bytes intact';
        is $s->{passes}[0]{lat}, -68.57, 'the fix is kept';
    };
}

# Listings joined where the first did not end its last line, as a paste
# after a paste or `cat` of such files leaves them: the next header follows
# the last value, or the last header, on its line.
subtest 'listings joined without a line end between them' => sub {
    my $pass = sub ($id, $sat, $located, @msgs) {
        { id => $id, sat => $sat, messages => [ map { [ "2009-10-31 17:0$_:00", 1, $m[ $_ - 1 ] ] } @msgs ],
          $located ? (class => '2', time => '2009-10-31 17:08:17', lat => -68.57, lon => 77.964) : () };
    };
    my $header_only = { id => '18862', sat => 'N', class => '1', time => '2009-10-31 18:00:00', lat => -68.5, lon => 78 };
    my @cases = (
        [ 'after a value, a located header', [ $pass->('18862', 'M', 1, 1, 2) ], [ $pass->('18863', 'N', 1, 3) ] ],
        [ 'after a value, a header without a fix or class, its satellite a hex digit',
          [ $pass->('18862', 'M', 1, 1, 2) ], [ $pass->('18863', 'A', 0, 3) ] ],
        [ 'after a header', [ $pass->('18862', 'M', 1, 1, 2), $header_only ], [ $pass->('18863', 'N', 1, 3) ] ],
    );
    for my $c (@cases) {
        my ($name, $first, $second) = @$c;
        my ($a, $b) = (listing_text(@$first), listing_text(@$second));
        my $want = surf($a . $b);
        for my $variant ([ '' => sub ($t) { $t } ], [ ', CRLF' => sub ($t) { $t =~ s/\n/\r\n/gr } ],
                         [ ', quoted in an e-mail' => sub ($t) { $t =~ s/^/> /mgr } ]) {
            my ($how, $as) = @$variant;
            my $joined = ($as->($a) =~ s/\r?\n\z//r) . $as->($b);
            my $got = surf($joined);
            is_deeply [ map { [ $_->{argos_id}, map { hexes($_), $_->{unreadable} } @{ $_->{surfacings} } ] } @$got ],
                [ map { [ $_->{argos_id}, map { hexes($_), $_->{unreadable} } @{ $_->{surfacings} } ] } @$want ], "$name$how";
        }
    }
    my $lines = Tolvane::Listing::parse(listing_text($pass->('18862', 'M', 1, 1)) . listing_text($pass->('18863', 'N', 1, 3)));
    is scalar @{ $lines->{passes} }, 2, 'a listing whose lines end reads as before';
};

subtest 'truncated messages' => sub {
    (my $t = $base) =~ s/^(\s+2009-10-31 17:01:29.*\n)(?:\s+[0-9A-F ]+\n)+/$1/m;    # first line only
    my $s = surf($t)->[0]{surfacings}[0];
    is_deeply hexes($s), [ '02', '03' ], 'the next date line starts the next message';
    is $s->{unreadable}, 1, 'the cut message is unreadable';

    (my $t27 = $base) =~ s/^(\s+2009-10-31 17:03:08(?:.*\n){7}).*\n/$1/m;    # 28 of 31 bytes
    $t27 =~ s/^(\s+)([0-9A-F]{2})(\s+[0-9A-F]{2}){2}\n(?=01234)/$1$2\n/m;
    $s = surf($t27)->[0]{surfacings}[0];
    is_deeply hexes($s), [ '01', '03' ], 'a message cut short before the next header';
    is $s->{unreadable}, 1;
};

subtest 'message lines that are not all two-digit values' => sub {
    my $three = listing_text({ id => '18862', sat => 'M', messages => [
        [ '2009-10-31 17:01:29', 1, $m[0] ], [ '2009-10-31 17:03:08', 2, $m[1] ], [ '2009-10-31 17:04:47', 1, $m[2] ] ] });
    # The third line of the second message, each way: that message is unreadable, the next is not.
    for my $case ([ 'five values on a line', sub ($v) { "$v $v" } ], [ 'a one-digit value', sub ($v) { substr $v, 0, 1 } ],
                  [ 'a three-digit value', sub ($v) { "${v}0" } ],
                  # once took minutes: every split of the digits was tried
                  [ 'a long run of digits, then more values than a line holds', sub ($v) { ('0' x 50_000) . " $v $v 0" } ]) {
        my ($name, $change) = @$case;
        (my $t = $three) =~ s/^(\s+2009-10-31 17:03:08.*\n.*\n\s+)([0-9A-F]{2})/$1 . $change->($2)/me;
        my $s = surf($t)->[0]{surfacings}[0];
        is_deeply [ hexes($s), $s->{unreadable} ], [ [ '01', '03' ], 1 ], $name;
    }
    (my $tabs = $three) =~ s/(?<=\S) +(?=[0-9A-F]{2}\b)/\t/g;
    is_deeply hexes(surf($tabs)->[0]{surfacings}[0]), [ '01', '02', '03' ], 'tabs between the values';
};

# The reader tells an exact message text from its shape; it must agree with
# the rule itself on any mix of blanks, one- to three-digit values and lines.
subtest 'exact message texts, told by their shape' => sub {
    my $exact = qr/\A(?:[ \t]+[0-9A-F]{2}){0,4}[ \t]*\n(?:[ \t]*[0-9A-F]{2}(?:[ \t]+[0-9A-F]{2}){0,3}[ \t]*\n){0,7}\z/;
    srand 7;
    my ($seen, $wrong, %shapes) = (0, 0);    # shapes shared, as in one listing
    for (1 .. 3000) {
        my $line = sub { join '', map { (' ', "\t", '  ')[rand 3] . ('A', '0F', '0F', '0F', 'ABC')[rand 5] } 1 .. 1 + rand 5 };
        # Up to nine lines after the date line, now and then a blank one among them.
        my $text = join('', (rand 4 < 1 ? '' : $line->()), "\n",
                        map { rand 20 < 1 ? " \n" : ((' ') x rand 2) . $line->() . "\n" } 1 .. rand 10);
        $text =~ s/\n[ \t]+(?=\n)//g unless rand 3 < 1;
        my $record = Tolvane::Listing::_new_text({}, \%shapes, $text =~ tr/ \t/ /sr);    # blanks squeezed, as parse() does
        $seen += $text =~ $exact ? 1 : 0;
        $wrong++ if !!$record ne !!($text =~ $exact);
    }
    ok $seen > 100, "$seen of the texts are exact";
    is $wrong, 0, 'the shape and the rule agree';
    my $row = "   0F   0F   0F   0F\n";
    for my $case ([ 'seven lines after the date line', $row x 8, 1 ], [ 'eight lines', $row x 9, 0 ],
                  [ 'a blank line among them', $row x 3 . "  \n" . $row x 4, 0 ]) {
        my ($name, $text, $is_exact) = @$case;
        is !!Tolvane::Listing::_new_text({}, {}, $text =~ tr/ \t/ /sr), !!$is_exact, $name;
    }
};

# The reader counts days itself; Time::Local is the reference.
subtest 'dates and times' => sub {
    require Time::Local;
    srand 11;
    my $wrong = 0;
    for (1 .. 2000) {
        my ($y, $m, $d) = (1970 + int rand 200, 1 + int rand 12, 1 + int rand 28);
        my ($h, $mi, $sec) = (int rand 24, int rand 60, int rand 60);
        my $want = Time::Local::timegm($sec, $mi, $h, $d, $m - 1, $y);
        $wrong++ if (Tolvane::Listing::epoch(sprintf('%04d-%02d-%02d', $y, $m, $d), sprintf('%02d:%02d:%02d', $h, $mi, $sec)) // -1) != $want;
    }
    is $wrong, 0, 'random dates from 1970 to 2169';
    my @cases = (    # date => epoch of its midnight, or undef when impossible
        [ '1970-01-01', 0 ], [ '1969-12-31', -86400 ], [ '2000-02-29', 951782400 ], [ '2100-02-28', 4107456000 ],
        [ '2024-02-29', 1709164800 ], [ '2009-02-29', undef ], [ '1900-02-29', undef ], [ '2100-02-29', undef ],
        [ '2009-13-01', undef ], [ '2009-00-10', undef ], [ '2009-04-31', undef ], [ '2009-04-00', undef ],
    );
    for my $c (@cases) {
        is Tolvane::Listing::epoch($c->[0], '00:00:00'), $c->[1], $c->[0];
    }
    is Tolvane::Listing::epoch('2009-10-31', '24:00:00'), undef, 'hour 24';
};

subtest 'values that are not bytes' => sub {
    my $t = listing_text({ id => '049887', sat => 'K', messages => [
        [ '2013-01-04 08:46:24', 1, { raw => [ ('04', '138', '31', '82') x 7, '00', '104', '163' ] } ],
        [ '2013-01-04 08:49:16', 1, { raw => [ ('0G') x 31 ] } ],
        [ '2013-01-04 08:52:08', 1, { raw => [ ('AB') x 30 ] } ] ] });
    my $f = surf($t);
    is $f->[0]{argos_id}, '049887', 'the ID keeps its leading zero';
    is $f->[0]{surfacings}[0]{unreadable}, 3, 'decimal, non-hex and 30-value messages are unreadable';
    is scalar @{ $f->[0]{surfacings}[0]{messages} }, 0;
};

subtest 'repeated and overlapping passes' => sub {
    my ($first) = $base =~ /\A(.*?)(?=^01234 18862 [^\n]* N$)/ms;
    my $s = surf($first . $first . $base)->[0]{surfacings}[0];
    is scalar @{ $s->{passes} }, 2, 'a pass delivered three times is one pass';
    is_deeply hexes($s), [ '01', '02', '03' ], 'its messages are not counted again';
    (my $cut = $first) =~ s/^\s+2009-10-31 17:03:08.*\n(?:\s+[0-9A-F ]+\n)*//m;
    $s = surf($cut . $first . $first . $cut . $base)->[0]{surfacings}[0];
    is_deeply [ scalar @{ $s->{passes} }, hexes($s) ], [ 2, [ '01', '02', '03' ] ],
        'a delivery cut short, then whole ones: what a later one adds is there once';

    # The same message heard by a second satellite is a second reception.
    my $two = listing_text(
        { id => '18862', sat => 'M', messages => [ [ '2009-10-31 17:04:31', 1, $m[0] ] ] },
        { id => '18862', sat => 'N', messages => [ [ '2009-10-31 17:04:31', 1, $m[0] ] ] });
    is scalar @{ surf($two)->[0]{surfacings}[0]{messages} }, 2;

    # Overlapping passes interleave; an impossible time sorts by its text
    # and leaves the span of its pass to the others.
    my $overlap = listing_text(
        { id => '18862', sat => 'M', messages => [ [ '2009-10-31 17:00:00', 1, $m[0] ], [ '2009-10-31 17:10:00', 1, $m[2] ] ] },
        { id => '18862', sat => 'N', messages => [ [ '2009-10-31 17:05:00', 1, $m[1] ], [ '2009-10-31 99:00:00', 1, $m[1] ] ] },
        { id => '18862', sat => 'K', messages => [ [ '2009-11-02 17:09:00', 1, $m[2] ] ] },
        { id => '18862', sat => 'P', messages => [ [ '2009-11-04 17:10:00', 1, $m[0] ] ] });
    my @s = @{ surf($overlap)->[0]{surfacings} };
    is_deeply [ map { [ map { $_->{time_text} } @{ $_->{messages} } ] } @s ],
        [ [ '2009-10-31 17:00:00', '2009-10-31 17:05:00', '2009-10-31 17:10:00', '2009-10-31 99:00:00', '2009-11-02 17:09:00' ],
          [ '2009-11-04 17:10:00' ] ], 'messages in time order, surfacings cut by the possible times';

    # A pass whose message lines were moved starts with its earliest message.
    my $moved = listing_text({ id => '18862', sat => 'M', class => '2', time => '2009-10-31 17:08:17', lat => -68.570, lon => 77.964,
        messages => [ [ '2009-10-31 17:03:08', 1, $m[1] ], [ '2009-10-31 17:01:29', 1, $m[0] ], [ '2009-10-31 17:04:47', 1, $m[2] ] ] });
    my ($read) = @{ surf($moved)->[0]{surfacings}[0]{listing_passes} };
    is_deeply [ map { Tolvane::Listing::time_text_of($_) } @$read{qw(start end)} ], [ '2009-10-31 17:01:29', '2009-10-31 17:08:17' ],
        'a pass of messages out of order spans them all';
};

subtest 'platforms and surfacings' => sub {
    my $t = listing_text(
        { id => '22222', sat => 'M', messages => [ [ '2009-11-05 10:00:00', 1, $m[1] ] ] },
        { id => '11111', sat => 'M', messages => [ [ '2009-11-01 10:00:00', 1, $m[0] ] ] },
        { id => '22222', sat => 'N', messages => [ [ '2009-11-03 10:00:01', 1, $m[0] ] ] },   # earlier, later in the file
        { id => '22222', sat => 'N', messages => [ [ '2009-11-01 10:00:00', 1, $m[2] ] ] },
        { id => '22222', sat => 'M', messages => [ [ '2009-11-07 10:00:00', 1, $m[2] ] ] });  # 48 h exactly: same surfacing
    my $f = surf($t);
    is_deeply [ map { $_->{argos_id} } @$f ], [ '22222', '11111' ], 'order of first appearance';
    my @s = @{ $f->[0]{surfacings} };
    is scalar @s, 2, 'a gap of more than 48 hours starts a surfacing';
    is_deeply [ map { $_->{messages}[0]{time_text} } @s ], [ '2009-11-01 10:00:00', '2009-11-03 10:00:01' ],
        'surfacings in time order whatever the file order';
    is scalar @{ $s[1]{messages} }, 3, 'passes 48 hours apart or less stay together';

    # A fix dated 1990 among passes ten days apart joins none of them.
    $t = listing_text(map { +{ id => '33333', messages => [ [ "2026-01-${_} 10:00:00", 1, $m[0] ] ] } } qw(01 11 21));
    $t .= listing_text({ id => '33333', class => '1', time => '1990-01-01 00:00:00', lat => 10, lon => 20,
                         messages => [ [ '2026-01-31 10:00:00', 1, $m[1] ] ] });
    is_deeply [ map { $_->{messages}[0]{time_text} } @{ surf($t)->[0]{surfacings} } ],
        [ map { "2026-01-$_ 10:00:00" } qw(01 11 21 31) ], 'an impossible date joins no surfacings';
};

subtest 'longitudes from 0 to 360' => sub {
    my $t = "00920 02163   3  1 J B 1998-02-01 03:32:32 -53.773  320.745  0.000 401650205\n"
          . "02602 152389  89 31 R 1 2026-01-04 06:17:06 -53.854 -158.095  0.000 401649803\n"
          . "02602 152390  89 31 R 1 2026-01-04 06:17:06 -53.854  180.000  0.000 401649803\n";
    my @p = @{ Tolvane::Listing::parse($t)->{passes} };
    is_deeply [ map { $_->{lon} } @p ], [ 320.745 - 360, -158.095, -180 ];
};

subtest 'what is not a pass listing' => sub {
    my $diag = " Prog 14660\n\n 080683 Date : 03.05.08 10:50:50  LC : 1  IQ : 50\n"
             . "      Lat1 : 78.246N  Lon1 :  15.533E  Lat2 : 74.710N  Lon2 :  33.046E\n"
             . "              03           01          146          144\n";
    my $l = Tolvane::Listing::parse($diag);
    is scalar @{ $l->{passes} }, 0;
    ok $l->{looks_like_diag}, 'a DIAG listing is recognised';
    my $mail = Tolvane::Listing::parse("2009-10-31 17:01:29 1 98 27 A1 A2\nDear all,\n12345 is the float\n");
    is scalar @{ $mail->{passes} }, 0, 'message lines before any header are dropped';
    ok !$mail->{looks_like_diag};
    is scalar @{ Tolvane::Listing::parse('')->{passes} }, 0, 'empty input';
};

# The real listings, when they are beside the repository: ten files and two
# checks on one of them.
if (my $dir = real_listings(12)) {
    subtest 'real listings' => sub {
        my %expect = (    # file => [ platforms, passes, readable messages, unreadable, fixes ]
            'ds_hex32_two_located_passes_prog01155.txt'       => [ 1, 2, 19, 0, 2 ],
            'ds_hex32_short_messages_prog01155.txt'           => [ 1, 2, 4, 2, 1 ],
            'ds_decimal31_no_location_and_short_message.txt'  => [ 2, 2, 0, 5, 1 ],
            'ds_formatted_sensors_no_location_prog00366.txt'  => [ 2, 2, 0, 2, 0 ],
            'ds_no_location_headers_990660_A_head.txt'        => [ 4, 18, 0, 22, 0 ],
            'ds_seal_1sensor_lon0-360_98feb_head.txt'         => [ 2, 16, 0, 29, 12 ],
            'ds_32sensors_one_line_per_message_98feb.txt'     => [ 1, 6, 0, 9, 3 ],
            'ds_located_3sensors_repeated_pass.txt'           => [ 1, 1, 0, 3, 1 ],
            'diag_with_prog_lines_hex.txt'                    => [ 0, 0, 0, 0, 0 ],
            'apex_ds31_header_excerpt_negative_lon.txt'       => [ 1, 2, 0, 2, 2 ],
        );
        for my $file (sort keys %expect) {
            my $path = "$dir/$file";
            ok -f $path, "$file is there" or next;
            my $f = surf(slurp($path));
            my @s = map { @{ $_->{surfacings} } } @$f;
            my ($readable, $unreadable, $fixes) = (0, 0, 0);
            for (@s) { $readable += @{ $_->{messages} }; $unreadable += $_->{unreadable};
                       $fixes += grep { defined $_->{lat} } @{ $_->{passes} } }
            is_deeply [ scalar @$f, scalar(map { @{ $_->{passes} } } @s), $readable, $unreadable, $fixes ],
                $expect{$file}, $file;
        }
        my $f = surf(slurp("$dir/ds_hex32_two_located_passes_prog01155.txt"));
        my @msgs = @{ $f->[0]{surfacings}[0]{messages} };
        my @at = grep { $_->{time_text} eq '2009-10-31 17:04:31' } @msgs;
        is_deeply [ sort map { $_->{bytes}[0] } @at ], [ 0x98, 0x9A ], 'both receptions of 17:04:31 are kept';
        is scalar(grep { @{ $_->{bytes} } == 32 } @msgs), 19, '32 bytes each';
    };
}

done_testing;
