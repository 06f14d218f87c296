use v5.36;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/../lib", "$FindBin::Bin/lib";
use JSON::PP ();
use Tolvane::Decoder;
use Tolvane::Json;
use Tolvane::TestKit qw(samples_dir slurp);

my $fixtures = "$FindBin::Bin/../../tests/fixtures/listings";
my %plugin = ('apex_v1_ten_passes.txt' => 'Tolvane::ApexV1', 'provor_ten_passes.txt' => 'Tolvane::Provor');

sub files_of ($plugin, $text) { +{ map { @$_ } @{ Tolvane::Decoder::decode_text($plugin, $text) } } }

# Every file a decode of the surfacings' pass texts writes is the file that
# the original listing gave: the passes keep all that was decoded.
sub round_trip ($plugin, $text, $name) {
    my $files = files_of($plugin, $text);
    my @json = grep { /\.json\z/ } sort keys %$files;
    ok @json, "$name: a JSON file per float";
    my $again = '';
    for my $j (@json) {
        my $doc = JSON::PP::decode_json($files->{$j});
        $again .= join '', map { $_->{text} } map { @{ $_->{passes} } } @{ $doc->{surfacings} };
    }
    is_deeply files_of($plugin, $again), $files, "$name: the pass texts decode to the same files";
    return $files;
}

my $apex = round_trip('Tolvane::ApexV1', slurp("$fixtures/apex_v1_ten_passes.txt"), 'APEX V1');
my $doc = JSON::PP::decode_json($apex->{'40000.json'});
is $doc->{schema_version}, $Tolvane::Json::SCHEMA_VERSION, 'schema version';
is_deeply [ @$doc{qw(argos_id float_type float_id)} ], [ '40000', 'APEX V1', '100' ], 'float';
my $s = $doc->{surfacings}[0];
is_deeply $s->{message_counts}, { expected => 18, received => 18, good => 18, repaired => 0, missing => 0 },
    'APEX message counts';
is_deeply [ @$s{qw(first_message last_message profile_number)} ], [ '2009-10-31T14:40:00Z', '2009-10-31T20:53:00Z', 0 ],
    'times and profile number';
# A surfacing heard only in unreadable messages, its first pass unlocated,
# is dated by when they came.
{
    my $unreadable = "01234 40000  2 31 M\n      2009-10-31 14:41:00  1 -.17000E+1   0.70000E+1\n"
                   . "01234 40000  2 31 M 1 2009-10-31 15:10:00 -60.000   20.000  0.000 401650578\n"
                   . "      2009-10-31 15:12:07  1        163           58\n";
    my $files = files_of('Tolvane::ApexV1', $unreadable);
    my $t = JSON::PP::decode_json($files->{'40000.json'})->{surfacings}[0];
    is_deeply [ @$t{qw(first_message last_message unreadable)} ], [ '2009-10-31T14:41:00Z', '2009-10-31T15:12:07Z', 2 ],
        'times of a surfacing of unreadable messages';
    like $files->{'40000-data.txt'}, qr/^Surfacing 1 of 1, first message 2009-10-31 14:41:00$/m, 'and in the data file';
}
is scalar @{ $s->{fixes} }, 10, 'a fix per located pass';
is_deeply $s->{fixes}[0], { time => '2009-10-31T14:40:00Z', lat => -60, lon => 20, class => '1', satellite => 'M', qc => 1 }, 'fix';
is $s->{profiles}[0]{kind}, 'ascent', 'profile kind';
ok @{ $s->{profiles}[0]{samples} } > 10, 'profile samples';
like $apex->{'40000.json'}, qr/"lat":-60,/, 'numbers are JSON numbers';

# A CSV asked for without the satellite column: passes of no satellite.
(my $no_satellite = slurp("$fixtures/csv_apex_v1.csv")) =~ s/^((?:[^;\n]*;){6})[^;\n]*;/$1/mg;
round_trip('Tolvane::ApexV1', $no_satellite, 'APEX V1, a CSV without satellites');
(my $odd_satellite = slurp("$fixtures/csv_apex_v1.csv")) =~ s/;"M";/;"M 2";/g or die 'no satellite to change';
round_trip('Tolvane::ApexV1', $odd_satellite, 'APEX V1, a CSV of a satellite no DS header names');

# A copy count no pass holds makes its message unreadable, and again so
# when read from the pass text.
(my $implausible = slurp("$fixtures/apex_v1_ten_passes.txt")) =~ s/^(\s+2009-10-31 14:41:00\s+)2 /${1}1234 /m
    or die 'no message to change';
round_trip('Tolvane::ApexV1', $implausible, 'APEX V1, a copy count of 1234');

# Unreadable messages are read back whole: of more than 32 values (a line
# of one value amid them, a long line of them), and with a word that is no
# value.
(my $long = slurp("$fixtures/apex_v1_ten_passes.txt")) =~ s/^(\s+2009-10-31 14:41:00\s+2 .*\n(?:.*\n){3})/$1       7F\n/m
    or die 'no message to change';
$long =~ s/^(\s+2009-10-31 14:42:00\s+\d+ ).*\n(?:\s+[0-9A-F ]+\n)+/$1 . join(' ', ('12') x 200) . "\n"/me
    or die 'no message to change';
$long =~ s/^(\s+2009-10-31 14:43:00.*)\n\s+\S+/$1 21:10:22/m or die 'no message to change';
round_trip('Tolvane::ApexV1', $long, 'APEX V1, messages of 33 and 200 values and with a word');

# A position that no place has is said, and said again from the pass text;
# a date that no calendar has is no time.
(my $impossible = slurp("$fixtures/apex_v1_ten_passes.txt")) =~ s/^(01234 40000 113 31 N 2 2009-10-31 15:20:00) -60.000/$1 -95.000/m
    or die 'no position to change';
$impossible =~ s/^(01234 40000 113 31 P 3) 2009-10-31/$1 2009-02-30/m or die 'no date to change';
my $odd_files = round_trip('Tolvane::ApexV1', $impossible, 'APEX V1, an impossible position and date');
like $odd_files->{'40000-data.txt'}, qr/^2009-10-31 15:20:00 N   2      -95\.000    20\.000  4$/m,
    'the data file shows the impossible position as sent, flagged 4';
my $odd = JSON::PP::decode_json($odd_files->{'40000.json'})->{surfacings}[0];
is scalar @{ $odd->{fixes} }, 9, 'the impossible position is no fix';
is_deeply [ map { [ $_->{time}, $_->{qc} ] } grep { !defined $_->{time} || $_->{qc} != 1 } @{ $odd->{fixes} } ], [ [ undef, 4 ] ],
    'the impossible date: no time, flagged 4';
is_deeply [ grep { /no place|no calendar/ } @{ $odd->{warnings} } ],
    [ 'the fix of 2009-02-30 16:00:00 UTC has a date that no calendar has: flagged 4',
      'the pass of 2009-10-31 15:20:00 UTC gave a position that no place has (latitude -95.000, longitude 20.000): flagged 4 and left out of the fixes' ],
    'both are said';
(my $csv_impossible = slurp("$fixtures/csv_apex_v1.csv")) =~ s/;"-68.57";/;"-95.5";/ or die 'no latitude to change';
round_trip('Tolvane::ApexV1', $csv_impossible, 'APEX V1, a CSV of an impossible position');

my $provor = round_trip('Tolvane::Provor', slurp("$fixtures/provor_ten_passes.txt"), 'PROVOR');
$s = JSON::PP::decode_json($provor->{'60000.json'})->{surfacings}[0];
my $c = $s->{message_counts};
is $c->{expected} - $c->{missing}, $c->{received}, 'PROVOR message counts add up';
ok((grep { $_->{kind} eq 'drift' } @{ $s->{profiles} }), 'PROVOR drift samples are a profile of kind drift');

# Properties: a number with its unit where the text is one; the name as a key.
for ([ '10.3 V', 10.3, 'V' ], [ '12', 12, '' ], [ '-5 min', -5, 'min' ], [ '1800.0 dbar', 1800, 'dbar' ],
     [ '2009-10-31 17:13:29', undef, '' ], [ 'not received', undef, '' ], [ '3: 5, 6 bars', undef, '' ],
     [ '35 %', 35, '%' ]) {
    my ($text, $value, $unit) = @$_;
    is_deeply [ Tolvane::Json::number_of($text) ], [ $value, $unit ], "property text '$text'";
}
is Tolvane::Json::key_of('Down-time end (EPOCH)'), 'down_time_end_epoch', 'key of a name';

# What a plug-in may add later: warnings, QC flags, breaks, error ellipses.
{
    package Fake;
    $INC{'Fake.pm'} = __FILE__;
    sub decode_surfacing ($class, $s) {
        return { counts => [ 'x' ], properties => [ [ 'Warning', 'Low battery' ], [ 'Battery', '10.3 V' ],
                                                   [ 'Battery', '10.1 V' ] ],
                 profiles => [ { label => 'ascent', samples => [ [ 100, 2.5, 34.1, 1, 1, 4 ], [ 50, undef, 34, 1, 9, 1 ] ],
                                 breaks => [ { before => 1, lost => 7, why => 'message 4 missing' } ] } ] };
    }
}
my $listing = "01234 18862 4 31 M 2 2009-10-31 17:08:17 -68.570 77.964 0.000 401650578\n"
            . '      2009-10-31 17:10:00 1 ' . join(' ', ('00') x 31) . "\n";
my $f = Tolvane::Decoder::decode_text('Fake', $listing);
$s = JSON::PP::decode_json({ map { @$_ } @$f }->{'18862.json'})->{surfacings}[0];
is_deeply $s->{warnings}, [ 'Low battery' ], 'warnings apart from the properties';
is_deeply [ map { [ @$_{qw(key value unit)} ] } @{ $s->{properties} } ], [ [ 'battery', 10.3, 'V' ], [ 'battery_2', 10.1, 'V' ] ],
    'a repeated name gets its own key';
is_deeply $s->{profiles}[0]{qc}, [ [ 1, 1, 4 ], [ 1, 9, 1 ] ], 'QC flags';
is_deeply $s->{profiles}[0]{samples}[1], [ 50, undef, 34 ], 'a missing value is null';
is_deeply $s->{profiles}[0]{breaks}, [ { before => 1, lost => 7, why => 'message 4 missing' } ], 'breaks';
is $s->{message_counts}, undef, 'no counts from a plug-in that gives none';

my $pass = { program => '01234', argos_id => '18862', sensors => 31, satellite => 'M', class => '2',
             time_text => '2009-10-31 17:08:17', lat => -68.57, lon => 77.964, error_radius => 350,
             messages => [], unreadable => [] };
my $fixes = JSON::PP::decode_json(Tolvane::Json::float_json({ argos_id => '18862', surfacings => [
    { surfacing => { passes => [ $pass ], messages => [] }, result => { properties => [], counts => [], profiles => [] } } ] },
    'APEX V1'))->{surfacings}[0]{fixes};
is $fixes->[0]{error_radius}, 350, 'an error ellipse field where the pass has one';

# The JSON text is JSON::PP's, byte for byte: values that were numbers,
# strings that were used as numbers, text beyond ASCII, control characters.
{
    my $pp = JSON::PP->new->canonical(1)->ascii(1);
    my ($used, $odd, $zero) = ('45', 'abc', '0.50');
    { no warnings 'numeric'; my $x = $used + 0 + $odd + $zero }
    my @values = (0, -3, 45.0, 1e-5, 1.5e300, -0.0, 12345678901234567, 0.1 + 0.2, '12', '1.50', '007', $used, $odd,
        $zero, 9**9**9, -9**9**9, '', 'plain', qq{quote " back \\ slash / tab\t nl\n cr\r ff\f bs\b}, "\x00\x01\x1f\x7f",
        "caf\x{e9}", "\x{20ac}", "\x{1F600}", "bytes \xe9\xff", undef, [], {}, [ 1, '1', undef ],
        { b => 1, a => [ { 'k"ey' => 'v' } ], "\x{e9}" => 2, 10 => 3, 9 => 4 });
    is do { my $o = ""; Tolvane::Json::_json(\$o, $_); $o }, $pp->encode([ $_ ]) =~ s/^\[(.*)\]\z/$1/sr, 'as JSON::PP: ' . $pp->encode([ $_ ])
        for @values;
    for my $name (sort keys %$apex, sort keys %$provor) {
        next unless $name =~ /\.json\z/;
        my $text = ($apex->{$name} // $provor->{$name});
        is $text, $pp->encode(JSON::PP::decode_json($text)) . "\n", "$name as JSON::PP writes it";
    }
}

# Real listings, read in every form, come back whole from their pass texts.
my $dir = samples_dir();
my @real = -d $dir ? grep { !/diag/ } sort glob("$dir/*.txt") : ();
if (@real) { round_trip('Tolvane::ApexV1', slurp($_), "real listing $_") for @real }
else       { diag 'real listings not found: ' . '18 checks not run' }

done_testing;
