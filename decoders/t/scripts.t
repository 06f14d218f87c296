use v5.36;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/../lib", "$FindBin::Bin/lib";
use Tolvane::Decoder;
use Tolvane::Listing;
use Tolvane::TestKit qw(frame v1_message1 v2_message1 message2 profile_messages listing_text
    read_summary summary_sections xml_problem run_script scratch_dir real_listings slurp);

my @samples = map { [ 2 + $_ / 4, 34.7 - $_ / 50, 1800 - 200 * $_ ] } 0 .. 7;

sub v1_listing (%o) {
    my $id = $o{id} // '18862';
    my $day = $o{day} // '2009-10-31';
    # The float's clock agrees with Argos: telemetry starts 10 minutes before 17:00.
    my @msgs = (v1_message1(len => 8, profile => $o{profile} // 12),
                message2(epoch => Tolvane::Listing::epoch($day, '17:00:00')),
                profile_messages('V1', samples => \@samples));
    my @bad = @{ $msgs[2] };
    $bad[7] ^= 0x40;
    return listing_text(
        { id => $id, sat => 'M', class => '2', time => "$day 17:08:17", lat => -68.570, lon => 77.964,
          messages => [ map { [ sprintf("$day 17:%02d:00", $_), 1, $msgs[$_] ] } 0 .. $#msgs ] },
        { id => $id, sat => 'N', class => 'A', time => "$day 17:31:22", lat => -68.575, lon => 77.956,
          messages => [ [ "$day 17:20:00", 2, \@bad ], map { [ sprintf("$day 17:%02d:00", 21 + $_), 2, $msgs[$_] ] } 0 .. $#msgs ] });
}

sub decode_in ($dir, $script, $text) {
    open my $fh, '>:raw', "$dir/temp.txt" or die;
    print {$fh} $text;
    close $fh;
    return run_script($dir, $script, 'temp.txt');
}

sub body ($sections, $header) { map { @{ $_->[2] } } grep { $_->[0] eq $header } @$sections }

subtest 'APEX V1 end to end' => sub {
    my $dir = scratch_dir();
    my ($rc, $err) = decode_in($dir, 'APEXreader-v1.pl', v1_listing());
    is $rc, 0, 'exit 0';
    is $err, '', 'nothing on standard error';
    my $text = slurp("$dir/summary.txt");
    my $sections = summary_sections($text);
    is_deeply [ map { $_->[0] } @$sections ],
        [ 'Position Information Summary', 'Message Counts', 'Float Properties', 'Service Argos ID' ];
    my $panels = read_summary($text);
    is_deeply $panels->{position}, [ '2009-10-31 17:08:17  -68.570   77.964  2',
                                     '2009-10-31 17:31:22  -68.575   77.956  A' ];
    is $panels->{argosid}, '18862';
    ok grep({ $_ eq 'Missing: none' } @{ $panels->{counts} }), 'every message arrived';
    ok grep({ /^\s*3\s+5\s+3$/ } @{ $panels->{counts} }), 'message 3: 5 received, 3 good';
    my @fst = @{ $panels->{properties} };
    is $fst[0], 'Float type                     : APEX V1', 'a healthy float: no warning';
    is $fst[-1], 'Service Argos ID               : 18862';
    is index($_, ': '), 31, "aligned: $_" for grep { /^(Float ID|Profile number|Status) / } @fst;
    ok grep({ $_ eq 'Profile samples                : 8' } @fst);

    my $data = slurp("$dir/18862-data.txt");
    my ($block) = $data =~ /^PRES TEMP PSAL PRES_QC TEMP_QC PSAL_QC\n((?:.+\n)*)\n/m;
    ok $block, 'the data file has a profile block closed by an empty line';
    is_deeply [ split /\n/, $block ],
        [ map { sprintf '%.1f %.3f %.3f 1 1 1', $_->[2], $_->[0], $_->[1] } @samples ], 'deepest first, units as sent, good';
    like $data, qr/^2009-10-31 17:20:00\s+2\s+bad-CRC/m, 'the bad copy is listed with its verdict';
    like $data, qr/good,used\s+msg-3\s+[0-9A-F]{62}$/m, 'the used copy with its hex';

    my $svg = slurp("$dir/18862.svg");
    is xml_problem($svg), undef, 'the graph is well-formed XML';
    like $svg, qr{<title>APEX V1 float 4321, Argos ID 18862, profile 12, 2009-10-31 17:00 UTC</title>};
    like $svg, qr/Pressure \(dbar\)/;
    like $svg, qr/Temperature \(degC\)/;
    is scalar(() = $svg =~ /<polyline /g), 2, 'one line for temperature, one for salinity';
    opendir(my $dh, $dir);
    is_deeply [ grep { /part/ } readdir $dh ], [], 'no temporary file is left';
    SKIP: {
        skip 'xmllint not installed', 1 unless grep { -x "$_/xmllint" } split /:/, $ENV{PATH};
        is system("xmllint --noout '$dir/18862.svg' 2>/dev/null"), 0, 'xmllint agrees';
    }
    SKIP: {
        skip 'rsvg-convert not installed', 1 unless grep { -x "$_/rsvg-convert" } split /:/, $ENV{PATH};
        is system("rsvg-convert -o '$dir/g.png' '$dir/18862.svg' 2>/dev/null"), 0, 'rsvg-convert renders it';
    }
};

subtest 'APEX V2 end to end' => sub {
    my $dir = scratch_dir();
    my @msgs = (v2_message1(len => 8), message2(), profile_messages('V2', samples => \@samples));
    my ($rc) = decode_in($dir, 'APEXreader-v2.pl', listing_text(
        { id => '152389', sat => 'R', class => '1', time => '2026-01-04 06:17:06', lat => -53.854, lon => -158.095,
          messages => [ map { [ sprintf('2026-01-04 06:%02d:00', $_), 1, $msgs[$_] ] } 0 .. $#msgs ] }));
    is $rc, 0;
    my $p = read_summary(slurp("$dir/summary.txt"));
    is_deeply $p->{position}, [ '2026-01-04 06:17:06  -53.854 -158.095  1' ];
    ok grep({ $_ eq 'Float type                     : APEX V2' } @{ $p->{properties} });
    ok grep({ $_ eq 'Missing: none' } @{ $p->{counts} });
    like slurp("$dir/152389-data.txt"), qr/^PRES TEMP PSAL PRES_QC TEMP_QC PSAL_QC\n1800\.0 2\.000 34\.700 1 1 1\n/m;
};

subtest 'several floats and surfacings' => sub {
    my $dir = scratch_dir();
    my $text = v1_listing(id => '11111') . v1_listing(id => '22222') . v1_listing(id => '11111', day => '2009-11-05', profile => 13);
    my ($rc) = decode_in($dir, 'APEXreader-v1.pl', $text);
    is $rc, 0;
    my $s = summary_sections(slurp("$dir/summary.txt"));
    is_deeply [ map { $_->[0] eq 'Service Argos ID' ? $_->[2][0] : () } @$s ], [ '11111', '22222' ],
        'one block per float, in order of first appearance';
    is_deeply [ map { $_->[0] eq 'Position Information Summary' ? $_->[2][0] : () } @$s ],
        [ 'Argos ID 11111', 'Argos ID 22222' ], 'position sections say whose they are';
    my @props = @{ $s->[2][2] };
    is_deeply [ grep { /^Surfacing / } @props ],
        [ 'Surfacing                      : 2009-10-31 17:00:00', 'Surfacing                      : 2009-11-05 17:00:00' ];
    is scalar(grep { /^Profile number\s+: 1[23]$/ } @props), 2, 'both surfacings decoded';
    is read_summary(slurp("$dir/summary.txt"))->{argosid}, '22222', 'the window ends on the last float';
    like slurp("$dir/11111.svg"), qr/profile 13/, 'the graph shows the latest surfacing';
    ok -e "$dir/$_", $_ for '11111-data.txt', '22222-data.txt', '22222.svg';
};

# A long listing is read in pieces and its floats decoded in several
# processes, unless a piece would read otherwise than the whole.
subtest 'floats decoded in several processes: the same files, a failure still fails' => sub {
    my $text = join '', map { v1_listing(id => 30000 + $_, profile => 10 + $_ % 7) } 1 .. 60;
    my $fixtures = "$FindBin::Bin/../../tests/fixtures/listings";
    my $quoted = $text =~ s/^/> /mgr;
    my @hex = grep { /^[0-9A-F ]{62,}$/ } split /\n/, slurp("$fixtures/hex_apex_v2.txt");
    my @cases = (
        [ 'DS passes', $text, 181, 1 ],
        [ 'a platform in two places', $text . v1_listing(id => 30001, day => '2009-11-20', profile => 14), 181, 1 ],
        [ 'a platform in two places, once with a leading zero', $text . v1_listing(id => '030001', day => '2009-11-20', profile => 14), 181, 1 ],
        [ 'day after day', join('', map { my $d = $_; map { v1_listing(id => 30000 + $_, day => "2009-11-0$d", profile => $d) } 1 .. 20 } 1 .. 3), 61, 1 ],
        [ 'fewer platforms than processes', join('', map { my $d = $_; map { v1_listing(id => 30000 + $_, day => sprintf('2009-%02d-%02d', 1 + $d / 28, 1 + $d % 28), profile => $d) } 1 .. 3 } 1 .. 30), 10, 1 ],
        [ 'a header that is not a whole line', $text =~ s/^(\d{5} +30030 +\d+ +\d+ +\w+) .*$/$1/mr, 181, 0 ],
        [ 'a web-service answer after them', $text . slurp("$fixtures/csv_apex_v1.csv"), 184, 0 ],
        [ 'copies on lines of their own amid them', $text =~ s/^(?=\d{5} +30040 )/join("\n", 'Heard alone:', @hex) . "\n"/mer, 184, 0 ],
        [ 'an e-mail quoting them', "From: service\nSubject: listing\n\n$quoted", 181, 1 ],
        [ 'one float, many surfacings', join('', map { v1_listing(day => sprintf('2009-%02d-%02d', 1 + $_ / 28, 1 + $_ % 28), profile => $_) } 1 .. 60), 4, 0 ],
    );
    for my $c (@cases) {
        my ($name, $listing, $count, $pieces) = @$c;
        is defined(Tolvane::Decoder::_decode_pieces('Tolvane::ApexV1', undef, $listing, sub ($file) {}, 4)), !!$pieces,
            "$name: " . ($pieces ? 'read in pieces' : 'read whole');
        my %files;
        for my $jobs (1, 4) {
            local $ENV{TOLVANE_DECODER_JOBS} = $jobs;
            my $dir = scratch_dir();
            my ($rc, $err) = decode_in($dir, 'APEXreader-v1.pl', $listing);
            is $rc, 0, "$name, $jobs process(es): exit 0";
            opendir my $dh, $dir or die;
            $files{$jobs} = { map { $_ => slurp("$dir/$_") } grep { /(?:-data\.txt|\.svg|\.json)\z|^summary\.txt\z/ } readdir $dh };
        }
        is scalar(keys %{ $files{4} }), $count, "$name: three files a float and the summary";
        is_deeply [ sort keys %{ $files{4} } ], [ sort keys %{ $files{1} } ], "$name: the same files";
        is scalar(grep { $files{1}{$_} ne $files{4}{$_} } keys %{ $files{1} }), 0, "$name: alike";
    }

    # An e-mail's body in quoted-printable is decoded before the text is
    # cut, so that no piece is parted from the header that says so.
    {
        require MIME::QuotedPrint;
        local $ENV{TOLVANE_DECODER_JOBS} = 4;
        my %files;
        for my $form ('plain', 'quoted-printable') {
            my $listing = $form eq 'plain' ? $text
                : "From: service\nContent-Transfer-Encoding: quoted-printable\n\n"
                  . MIME::QuotedPrint::encode_qp($text =~ s/^(\d{5} .*)$/sprintf '%-84s', $1/megr);
            my $dir = scratch_dir();
            is +(decode_in($dir, 'APEXreader-v1.pl', $listing))[0], 0, "$form: exit 0";
            opendir my $dh, $dir or die;
            $files{$form} = { map { $_ => slurp("$dir/$_") } grep { /(?:-data\.txt|\.svg|\.json)\z|^summary\.txt\z/ } readdir $dh };
        }
        is_deeply $files{'quoted-printable'}, $files{plain}, 'an e-mail in quoted-printable, several processes: the same files';
    }

    local $ENV{TOLVANE_DECODER_JOBS} = 4;
    my $dir = scratch_dir();
    mkdir "$dir/30055.svg" or die;    # a float near the end: another process's
    my ($rc, $err) = decode_in($dir, 'APEXreader-v1.pl', $text);
    is $rc, 1, 'a file that cannot be written fails the run';
    like $err, qr/\Acannot rename 30055\.svg\.part\d+ to 30055\.svg: .+\n\z/, 'with its reason';
    ok !-e "$dir/summary.txt", 'and no summary';
    ok -e "$dir/30054.svg", 'the other floats are written';
};

subtest 'the modules are found through links of any kind, and without one' => sub {
    my $dir = scratch_dir();
    my ($rc) = decode_in($dir, 'APEXreader-v1.pl', v1_listing());    # makes the usual links
    is $rc, 0, 'through an absolute link';
    mkdir "$dir/sub" or die;
    symlink 'APEXreader-v1.pl', "$dir/hop.pl" or die;
    symlink '../hop.pl', "$dir/sub/rel.pl" or die;
    unlink "$dir/summary.txt";
    ($rc, my $err) = run_script($dir, 'sub/rel.pl', 'temp.txt');
    is $rc, 0, 'through a relative link to a relative link to the link';
    is $err, '', 'nothing on standard error';
    ok -s "$dir/summary.txt", 'summary written';
    unlink "$dir/summary.txt";
    ($rc, $err) = run_script($dir, Tolvane::TestKit::decoders_dir() . '/APEXreader-v1.pl', 'temp.txt');
    is $rc, 0, 'by its own path';
    ok -s "$dir/summary.txt", 'summary written';
};

subtest 'no pass, unreadable input, unwritable output' => sub {
    my $dir = scratch_dir();
    for my $input ('', "Hello,\n\nno data today.\n") {
        my ($rc, $err) = decode_in($dir, 'APEXreader-v1.pl', $input);
        is $rc, 0, 'exit 0 on a listing without passes';
        my $s = summary_sections(slurp("$dir/summary.txt"));
        is_deeply [ body($s, 'Message Counts') ], [ 'No Argos pass found in the input' ];
        ok !grep({ $_->[0] eq 'Service Argos ID' } @$s), 'no Argos ID section';
    }
    my ($rc, $err) = run_script($dir, 'APEXreader-v1.pl', 'no-such-file.txt');
    is $rc, 2, 'a missing input fails';
    like $err, qr/\Acannot read no-such-file\.txt: .+\n\z/, 'with one line of reason';
    like join(' ', body(summary_sections(slurp("$dir/summary.txt")), 'Message Counts')), qr/could not read/,
        'and the summary says so';

    my $dir2 = scratch_dir();
    mkdir "$dir2/summary.txt";
    open my $fh, '>', "$dir2/summary.txt/keep";
    close $fh;
    ($rc, $err) = decode_in($dir2, 'APEXreader-v1.pl', v1_listing());
    is $rc, 1, 'an output that cannot be written fails';
    like $err, qr/\Acannot rename .*summary\.txt.*\n\z/, 'with one line of reason';
    opendir(my $dh, $dir2);
    is_deeply [ grep { /part/ } readdir $dh ], [], 'and leaves no temporary file';

    # Far more than one buffer's worth arrives whole; a wide character goes as UTF-8.
    my $big = join('', map { "line $_\n" } 1 .. 200_000) . "\x{2103}\n";
    Tolvane::Output::write_atomic("$dir2/big.txt", $big);
    utf8::encode(my $want = $big);
    ok slurp("$dir2/big.txt") eq $want, 'a large text is written whole';
};

subtest 'an output replaces a file or a link whole, never a directory' => sub {
    my $dir = scratch_dir();
    Tolvane::Output::write_atomic("$dir/f.txt", "old\n");
    chmod 0444, "$dir/f.txt";
    Tolvane::Output::write_atomic("$dir/f.txt", "new\n");
    is slurp("$dir/f.txt"), "new\n", 'a file, read-only too, gives way to the new one';
    open my $fh, '>', "$dir/elsewhere" or die;
    print {$fh} "kept\n";
    close $fh;
    symlink 'elsewhere', "$dir/l.txt" or die;
    Tolvane::Output::write_atomic("$dir/l.txt", "new\n");
    ok !-l "$dir/l.txt", 'a link is replaced by the file';
    is slurp("$dir/l.txt"), "new\n";
    is slurp("$dir/elsewhere"), "kept\n", 'what it pointed to is left alone';
    mkdir "$dir/d.txt" or die;
    ok !eval { Tolvane::Output::write_atomic("$dir/d.txt", "new\n"); 1 }, 'a directory is not replaced';
    like $@, qr/\Acannot rename \S+d\.txt\.part\d+ to \S+d\.txt: .+\n\z/, 'with the reason';
    ok -d "$dir/d.txt", 'and stays';
    opendir my $dh, $dir or die;
    is_deeply [ sort grep { !/^\./ } readdir $dh ], [ qw(d.txt elsewhere f.txt l.txt) ], 'nothing else is left';
};

subtest 'plug-in failures cost their surfacing only' => sub {
    my $text = v1_listing();
    my %files = map { @$_ } @{ Tolvane::Decoder::decode_text('Tolvane::NotThere', $text) };
    my $s = summary_sections($files{'summary.txt'});
    is_deeply [ body($s, 'Message Counts') ], [ 'The Tolvane::NotThere decoder is not installed' ];
    like $files{'18862-data.txt'}, qr/not-decoded/, 'the data file still lists the messages';

    my $lib = scratch_dir();
    mkdir "$lib/Tolvane";
    open my $fh, '>', "$lib/Tolvane/Broken.pm" or die;
    print {$fh} "package Tolvane::Broken;\nsub decode_surfacing { \n1;\n";
    close $fh;
    local @INC = ($lib, @INC);
    like Tolvane::Decoder::load_plugin('Tolvane::Broken'), qr/^The Tolvane::Broken decoder could not be loaded: /,
        'a plug-in that does not compile is told apart from a missing one';

    no warnings 'once';
    *Tolvane::Dies::decode_surfacing = sub { die "boom\nmore\n" };
    *Tolvane::Sloppy::decode_surfacing = sub { { counts => [ '', "two\nlines" ], properties => 'nonsense',
                                                   variants => [ 'not a variant' ] } };
    $INC{'Tolvane/Dies.pm'} = $INC{'Tolvane/Sloppy.pm'} = __FILE__;
    %files = map { @$_ } @{ Tolvane::Decoder::decode_text('Tolvane::Dies', $text) };
    is_deeply [ body(summary_sections($files{'summary.txt'}), 'Message Counts') ], [ 'Decoding failed: boom' ];
    %files = map { @$_ } @{ Tolvane::Decoder::decode_text('Tolvane::Sloppy', $text) };
    is_deeply [ body(summary_sections($files{'summary.txt'}), 'Message Counts') ], [ ' ', 'two lines' ],
        'empty lines and line breaks cannot break a section';
    like $files{'18862-data.txt'}, qr/not-decoded/, 'variants that do not fit the messages are dropped';
};

subtest 'the PROVOR script' => sub {
    my $dir = scratch_dir();
    my ($rc) = decode_in($dir, 'PROVORreader-SBE-standard.pl', v1_listing());
    is $rc, 0;
    my $s = summary_sections(slurp("$dir/summary.txt"));
    ok scalar(body($s, 'Message Counts')), 'writes message counts, whether its decoder is installed or not';
    is read_summary(slurp("$dir/summary.txt"))->{argosid}, '18862';
};

# The real listings, when they are beside the repository: each decoder over
# every one of them, and three hand-checked results.
if (my $sdir = real_listings(6)) {
    subtest 'real listings through every decoder' => sub {
        opendir(my $dh, $sdir);
        my @files = sort grep { /\.txt$/ } readdir $dh;
        for my $script (qw(APEXreader-v1.pl APEXreader-v2.pl PROVORreader-SBE-standard.pl)) {
            for my $file (@files) {
                my $dir = scratch_dir();
                my $text = slurp("$sdir/$file");
                my ($rc, $err) = decode_in($dir, $script, $text);
                my $summary = slurp("$dir/summary.txt");
                my $s = eval { summary_sections($summary) };
                ok $rc == 0 && $err eq '' && $s, "$script $file" or diag $err, $@;
                next unless $s;
                my %fix_count;
                $fix_count{$1}++ while $text =~ /^\d{5} +(\d+) .* \d{4}-\d\d-\d\d \d\d:\d\d:\d\d +-?\d/mg;
                my @pos = grep { /^\d{4}-/ } body($s, 'Position Information Summary');
                ok @pos <= (0 + eval { my $n = 0; $n += $_ for values %fix_count; $n }), "$file: fixes are fixes of the listing";
                for my $id (body($s, 'Service Argos ID')) {
                    is xml_problem(slurp("$dir/$id.svg")), undef, "$file: $id.svg is well-formed";
                }
            }
        }
        # The hand-checked ones.
        my $dir = scratch_dir();
        decode_in($dir, 'APEXreader-v1.pl', slurp("$sdir/ds_seal_1sensor_lon0-360_98feb_head.txt"));
        my $p = read_summary(slurp("$dir/summary.txt"));
        ok grep({ $_ eq '1998-02-01 03:32:32  -53.773  -39.255  B' } @{ $p->{position} }), '0-360 longitude shown from -180 to 180';
        decode_in($dir, 'APEXreader-v1.pl', slurp("$sdir/ds_located_3sensors_repeated_pass.txt"));
        $p = read_summary(slurp("$dir/summary.txt"));
        is_deeply $p->{position}, [ '1999-12-24 16:52:54   79.826   22.326  3' ], 'a repeated pass is one fix';
        decode_in($dir, 'APEXreader-v1.pl', slurp("$sdir/diag_with_prog_lines_hex.txt"));
        $p = read_summary(slurp("$dir/summary.txt"));
        is_deeply $p->{counts}, [ 'No Argos pass found in the input', 'This looks like a DIAG listing, not a pass listing' ];
    };
}

# Pastes as operators make them: each decodes, in every script, without a
# word from Perl on standard error, into a well-formed summary.
subtest 'messy pastes: no Perl warning' => sub {
    my $m1 = v1_message1(len => 8, profile => 12);
    my $unlocated = listing_text({ id => '18862', sat => 'M', messages => [ [ '2009-10-31 17:00:00', 1, $m1 ] ] });
    my @cases = (
        [ 'an unlocated pass delivered twice', $unlocated x 2 ],
    );
    my $dir = scratch_dir();
    for my $c (@cases) {
        my ($name, $text) = @$c;
        for my $script (qw(APEXreader-v1.pl APEXreader-v2.pl PROVORreader-SBE-standard.pl)) {
            my ($rc, $err) = decode_in($dir, $script, $text);
            is_deeply [ $rc, $err ], [ 0, '' ], "$name, $script: status 0, nothing on stderr";
            ok eval { summary_sections(slurp("$dir/summary.txt")) }, "$name, $script: a well-formed summary" or diag $@;
        }
    }
};

subtest 'random and truncated input still gives a well-formed summary' => sub {
    my $seed = $ENV{TOLVANE_FUZZ_SEED} // 20091031;
    srand $seed;
    my $good = v1_listing() . v1_listing(id => '049887', day => '2009-11-04');
    my @inputs = (join('', map { chr int rand 256 } 1 .. 3000));
    for (1 .. 12) {
        push @inputs, substr($good, 0, int rand length $good);                     # cut anywhere
        (my $t = $good) =~ s/([0-9A-F])/rand() < 0.02 ? sprintf('%X', int rand 16) : $1/ge;   # bit errors
        push @inputs, $t;
        my @lines = split /\n/, $good;
        splice @lines, int rand @lines, 1 + int rand 6 for 1 .. 3;                 # lost lines
        push @inputs, join "\n", @lines;
    }
    my $dir = scratch_dir();
    my $i = 0;
    for my $input (@inputs) {
        my $script = $i++ % 2 ? 'APEXreader-v2.pl' : 'APEXreader-v1.pl';
        my ($rc, $err) = decode_in($dir, $script, $input);
        my $summary = slurp("$dir/summary.txt");
        my $s = eval { summary_sections($summary) };
        ok $rc == 0 && $s, "input $i (seed $seed)" or diag "$err$@";
        for my $id ($s ? body($s, 'Service Argos ID') : ()) {
            is xml_problem(slurp("$dir/$id.svg")), undef, "input $i: $id.svg well-formed";
        }
        unlink glob "$dir/*.svg";
    }
};

done_testing;
