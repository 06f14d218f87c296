use v5.36;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/../lib", "$FindBin::Bin/lib";
use Tolvane::Apex;
use Tolvane::ApexV1;
use Tolvane::ApexV2;
use Tolvane::Decoder;
use Tolvane::TestKit qw(frame v1_message1 v2_message1 message2 profile_messages test_message1 test_message2);

# A surfacing as the listing reader hands it on: [ bytes, copies ] in time order.
sub surfacing (@msgs) {
    my $t = 1_256_994_000;
    return { argos_id => '18862', unreadable => 0,
             passes => [ { satellite => 'M', class => '2', time => $t, time_text => '2009-10-31 13:00:00',
                           lat => -68.5, lon => 77.9 } ],
             messages => [ map { my $s = $t + 90 * $_;
                                 { bytes => $msgs[$_][0], copies => $msgs[$_][1] // 1, time => $s,
                                   time_text => '2009-10-31 13:' . sprintf('%02d:%02d', $s / 60 % 60, $s % 60), pass => 0 } }
                           0 .. $#msgs ] };
}

# The copies of the data file as hashes, whichever form the plug-in gave.
# The data file's copies: a variant per message, then further lines.
sub copies ($r) { [ @{ $r->{variants} // [] },
                    map { ref $_ eq 'ARRAY' ? { time_text => $_->[0], copies => $_->[1], %{ $_->[2] } } : $_ } @{ $r->{messages} } ] }
sub props ($r) { return { map { $_->[0] => $_->[1] } @{ $r->{properties} } } }

sub count_row ($r, $n) { (grep { /^\s*$n\s/ } @{ $r->{counts} })[0] }

sub pressures ($r) { [ map { $_->[0] } @{ $r->{profiles}[0]{samples} } ] }

# 15 samples from 1500 dbar up, with values that are easy to tell apart.
my @samples15 = map { [ 4 + $_ / 10, 34.5 + $_ / 100, 1500 - 100 * $_ ] } 0 .. 14;

subtest 'V1: a complete surfacing' => sub {
    my @prof = profile_messages('V1', samples => [ @samples15[ 0 .. 4 ] ], tpi => 95, marks => [ 10, 20 ]);
    is scalar @prof, 2, 'five samples need messages 3 and 4';
    my $r = Tolvane::ApexV1->decode_surfacing(surfacing([ v1_message1(len => 5) ], [ message2(epoch => 1_256_990_400) ], map { [$_] } @prof));
    my $p = props($r);
    is $p->{'Float type'}, 'APEX V1';
    is $p->{'Float ID'}, 4321;
    is $p->{'Profile number'}, 12;
    is $p->{'Profile samples'}, 5;
    is $p->{Status}, '0x0001 deep profile';
    is $p->{'Surface pressure'}, '-0.6 dbar';
    is $p->{'Vacuum at park end'}, '-4.6 inHg';
    is $p->{'Air-bladder pressure'}, '120 counts';
    is $p->{'Quiescent voltage at park end'}, '14.9 V';
    is $p->{'Quiescent current at park end'}, '36.9 mA';
    is $p->{'Pump time'}, '300 s';
    is $p->{'Air-pump pulses'}, '7 (42 s)';
    is $p->{'Down-time end (EPOCH)'}, '2009-10-31 12:00:00 UTC', 'EPOCH is little-endian';
    is $p->{'Telemetry start (TINIT)'}, '-10 min';
    is $p->{'Park mean temperature'}, '3.500 degC';
    is $p->{'Park mean pressure'}, '1000.0 dbar';
    is $p->{'Park-end sample'}, '1000.0 dbar, 3.500 degC, 34.600 PSU';
    is $p->{'Profile-start sample'}, '2000.0 dbar, 3.400 degC, 34.600 PSU';
    is $p->{TPI}, '95 min';
    is $p->{'Descent marks'}, '2: 10, 20 bars';
    my @got = @{ $r->{profiles}[0]{samples} };
    is scalar @got, 5, 'all five samples, the one straddling messages 3 and 4 included';
    for my $i (0 .. 4) {
        my ($t, $s, $pr) = @{ $samples15[$i] };
        ok abs($got[$i][0] - $pr) < 1e-6 && abs($got[$i][1] - $t) < 1e-6 && abs($got[$i][2] - $s) < 1e-6,
            "sample $i is P $pr, T $t, S $s";
    }
    like $r->{counts}[-1], qr/^Missing: none$/;
    ok grep({ $_ eq 'Expected: 4 messages (from LEN 5 in message 1)' } @{ $r->{counts} }), 'N from LEN';
    is $r->{title}{profile}, 'profile 12';
    is scalar(grep { $_->{verdict} eq 'good, used' } @{ copies($r) }), 4, 'one used copy per message';
};

subtest 'V1: a missing message leaves its samples out and the others in place' => sub {
    my @prof = profile_messages('V1', samples => \@samples15);
    is scalar @prof, 4, 'fifteen samples need messages 3 to 6';
    my @msgs = ([ v1_message1(len => 15) ], [ message2() ], map { [$_] } @prof[ 0, 2, 3 ]);
    my $r = Tolvane::ApexV1->decode_surfacing(surfacing(@msgs));
    # Message 4 holds stream bytes 29-57: samples 2 (24-29) to 7 (54-59) touch it.
    is_deeply pressures($r), [ map { $_->[2] } @samples15[ 0, 1, 8 .. 14 ] ], 'samples 2 to 7 are left out';
    ok grep({ $_ eq 'Missing: 4' } @{ $r->{counts} }), 'message 4 is reported missing';
    like count_row($r, 4), qr/^\s*4\s+0\s+0$/, 'its count row says nothing arrived';
    is props($r)->{'Profile samples decoded'}, '9, 6 in missing messages';
    is_deeply $r->{profiles}[0]{breaks}, [ { before => 2, lost => 6, why => 'message 4 missing' } ],
        'where they were lost, and why';
};

subtest 'copy selection' => sub {
    my @prof = profile_messages('V1', samples => [ @samples15[ 0 .. 4 ] ]);
    my $m1 = v1_message1(len => 5);
    my @bad3 = @{ $prof[0] };
    $bad3[10] ^= 0x04;
    my $r = Tolvane::ApexV1->decode_surfacing(surfacing([ $m1 ], [ message2() ], [ \@bad3, 5 ], [ $prof[0], 1 ], [ $prof[1] ]));
    like count_row($r, 3), qr/^\s*3\s+6\s+1$/, 'the bad copy is counted, 6 received and 1 good';
    is_deeply pressures($r), [ map { $_->[2] } @samples15[ 0 .. 4 ] ], 'but the good copy is decoded';
    is scalar(grep { $_->{verdict} eq 'bad CRC' } @{ copies($r) }), 1, 'the data file lists the bad copy';

    # Copies that differ only in BLK are one message received four times,
    # which beats a different good copy received three times.
    my $other = v1_message1(len => 5, profile => 99);
    my $r2 = Tolvane::ApexV1->decode_surfacing(surfacing(
        [ v1_message1(len => 5, blk => 1), 2 ], [ $other, 3 ], [ v1_message1(len => 5, blk => 2), 2 ],
        [ message2() ], map { [$_] } @prof));
    is props($r2)->{'Profile number'}, 12, 'BLK copies are counted together';
    like count_row($r2, 1), qr/^\s*1\s+7\s+7$/;
};

subtest 'repair by majority vote' => sub {
    my $m2 = message2();
    my @copies = map { my @b = @$m2; $b[$_] ^= 0x21; \@b } 4, 12, 20;
    ok !Tolvane::Apex::crc_ok($_), 'damaged copy fails' for @copies;
    my $r = Tolvane::ApexV1->decode_surfacing(surfacing([ v1_message1(len => 0) ], map { [$_] } @copies));
    like count_row($r, 2), qr/^\s*2\s+3\s+0 repaired$/;
    ok grep({ $_ eq 'Missing: 3' } @{ $r->{counts} }), 'a repaired message is not missing';
    is props($r)->{'Park mean pressure'}, '1000.0 dbar', 'the repaired message is decoded';
    ok grep({ $_->{verdict} eq 'repaired, used' } @{ copies($r) }), 'the data file shows the repair';

    my $r2 = Tolvane::ApexV1->decode_surfacing(surfacing([ v1_message1(len => 0) ], map { [$_] } @copies[ 0, 1 ]));
    ok grep({ $_ eq 'Missing: 2, 3' } @{ $r2->{counts} }), 'two damaged copies stay missing';
};

subtest 'message numbers outside 1..N and no message 1' => sub {
    my @prof = profile_messages('V1', samples => [ @samples15[ 0 .. 4 ] ]);
    my $r = Tolvane::ApexV1->decode_surfacing(surfacing([ v1_message1(len => 5) ], [ message2() ], map({ [$_] } @prof),
                                                       [ frame(9, [ 1 .. 10 ]) ]));
    ok grep({ $_ eq 'Numbered above 4: 9 (1 good)' } @{ $r->{counts} }), 'a stray number is reported';
    ok grep({ $_ eq 'Missing: none' } @{ $r->{counts} });

    my $r2 = Tolvane::ApexV1->decode_surfacing(surfacing([ message2() ], map { [$_] } @prof));
    ok grep({ $_ eq 'Expected: 4 messages (highest message number received; message 1 missing)' } @{ $r2->{counts} });
    ok grep({ $_ eq 'Missing: 1' } @{ $r2->{counts} });
    is props($r2)->{'Message 1'}, 'not received';
    is props($r2)->{'Park-end sample'}, '1000.0 dbar, 3.500 degC, 34.600 PSU', 'message 3 is still read';

    # LEN is one byte, so no surfacing has more than 56 messages: a higher
    # number is a message that passed the 8-bit CRC by chance.
    my $r3 = Tolvane::ApexV1->decode_surfacing(surfacing([ message2() ], map({ [$_] } @prof), [ frame(200, [ 1 .. 10 ]) ]));
    ok grep({ $_ eq 'Expected: 4 messages (highest message number received; message 1 missing)' } @{ $r3->{counts} }),
        'an impossible number does not set N';
    ok grep({ $_ eq 'Numbered above 4: 200 (1 good)' } @{ $r3->{counts} });
};

subtest 'no message passes the CRC' => sub {
    my @junk = map { [ [ map { ($_ * 37 + 11) % 256 } 0 .. 30 ] ] } 1 .. 3;
    $_->[0][0] ^= 0xFF for grep { Tolvane::Apex::crc_ok($_->[0]) } @junk;
    my $r = Tolvane::ApexV1->decode_surfacing(surfacing(@junk));
    is $r->{counts}[0], 'No message passes the APEX CRC (3 messages read)';
    is Tolvane::ApexV1->decode_surfacing(surfacing($junk[0]))->{counts}[0], 'No message passes the APEX CRC (1 message read)';
    is_deeply $r->{profiles}, [], 'nothing is decoded';
};

subtest 'PROVOR messages fed to the APEX decoder' => sub {
    my @frames = map { [ map { hex } split ' ' ] }
        '01 EE 20 51 80 E0 6C 24 C5 CB 30 0D C0 00 0A 24 09 DC FA BF 4C FC 25 89 9C 01 92 13 69 90 20',
        '64 DF 40 8F CB 23 41 84 9A CC 76 8D D9 90 71 85 14 17 D6 B4 59 92 91 EB 30 CE 26 00 00 00 00';
    ok !grep({ Tolvane::Apex::crc_ok($_) } @frames), 'the PROVOR frames fail the APEX check';
    # The hint comes from the driver, which knows the other float types.
    my $r = Tolvane::Decoder::decode_surfacing('Tolvane::ApexV1', surfacing(map { [$_] } @frames));
    is $r->{counts}[0], 'No message passes the APEX CRC (2 messages read)';
    like $r->{counts}[1], qr/^These look like PROVOR SBE STANDARD messages/;

    # One frame that happens to pass the APEX check among PROVOR frames.
    my @lucky = @{ $frames[0] };
    $lucky[0] = Tolvane::Apex::crc(\@lucky);
    $lucky[1] = 0x7A;
    $lucky[0] = Tolvane::Apex::crc(\@lucky);
    my $mixed = Tolvane::Decoder::decode_surfacing('Tolvane::ApexV1', surfacing([ \@lucky ], map { [ $_, 3 ] } @frames));
    is $mixed->{counts}[0], 'Only 1 of 7 copies pass the APEX CRC';
    like $mixed->{counts}[1], qr/^These look like PROVOR SBE STANDARD messages/;
    ok !grep({ /^Msg Received Good$/ } @{ $mixed->{counts} }), 'no table of 122 empty message rows';

    my $junk = Tolvane::Decoder::decode_surfacing('Tolvane::ApexV1', surfacing([ [ (0x5A) x 31 ] ]));
    ok !grep({ /PROVOR/ } @{ $junk->{counts} }), 'random bytes do not';
};

subtest 'V2 layout' => sub {
    my @prof = profile_messages('V2', samples => [ @samples15[ 0 .. 4 ] ], divergence => 0x0019,
                                tpi => 0xFFF0, vacuum => 0x56, marks => [ 7 ]);
    is scalar @prof, 2;
    my $r = Tolvane::ApexV2->decode_surfacing(surfacing([ v2_message1(len => 5, current_p => 0xFB, air => 99) ], [ message2() ], map { [$_] } @prof));
    my $p = props($r);
    is $p->{'Float type'}, 'APEX V2';
    is $p->{'Current pressure'}, '-0.5 dbar';
    is $p->{'Air-bladder pressure'}, '99 counts', 'air bladder at byte 27';
    is $p->{'Surface piston position'}, '200 counts';
    is $p->{'Maximum pressure divergence'}, '2.5 dbar';
    is $p->{TPI}, '-16 min';
    is $p->{Vacuum}, '-4.6 inHg';
    is $p->{'Descent marks'}, '1: 7 bars';
    ok !exists $p->{'Profile-start sample'}, 'V2 has no profile-start sample';
    is_deeply pressures($r), [ map { $_->[2] } @samples15[ 0 .. 4 ] ], 'sample 3 straddles messages 3 and 4';
    is $p->{Status}, '0x0001 deep profile';
    my $v1 = Tolvane::ApexV1->decode_surfacing(surfacing([ v2_message1(len => 5) ], [ message2() ], map { [$_] } @prof));
    isnt_deeply_pressures($v1, $r);
};

sub isnt_deeply_pressures ($a, $b) {
    my ($x, $y) = map { join ',', map { $_ // 'u' } @{ pressures($_) } } $a, $b;
    isnt $x, $y, 'the V1 layout reads V2 messages differently';
}

subtest 'reserved values and gaps in the profile' => sub {
    my @s = ([ 5.0, 35.0, 800 ], [ \0xEFFF, 35.1, 700 ], [ \0xFFFF, \0xFFFF, \0xFFFF ], [ 6.0, \0xF001, 600 ]);
    my @prof = profile_messages('V1', samples => \@s);
    my $r = Tolvane::ApexV1->decode_surfacing(surfacing([ v1_message1(len => 4) ], [ message2() ], map { [$_] } @prof));
    my @got = @{ $r->{profiles}[0]{samples} };
    is scalar @got, 3, 'an all-0xFFFF sample is a gap, not a measurement';
    ok !defined $got[1][1] && $got[1][0] == 700, 'T above range is missing, its P stays';
    ok !defined $got[2][2] && $got[2][1] == 6, 'S below range is missing';
    is props($r)->{'Profile samples decoded'}, '3, 1 gap';
    my @two = profile_messages('V1', samples => [ @s, [ \0xFFFF, \0xFFFF, \0xFFFF ] ]);
    $r = Tolvane::ApexV1->decode_surfacing(surfacing([ v1_message1(len => 5) ], [ message2() ], map { [$_] } @two));
    is props($r)->{'Profile samples decoded'}, '3, 2 gaps';
};

subtest 'what follows the samples is sent only where the last message has room' => sub {
    my $unsent = 'not sent (no room in the last message)';
    my @cases = (    # version, LEN, marks => TPI, descent marks
        [ 'V1', 2,  [ 10, 20 ], '95 min', '2: 10, 20 bars' ],
        [ 'V1', 7,  [ 10, 20 ], '95 min', "2: 10 bars; 1 $unsent" ],
        [ 'V1', 12, [ 10, 20 ], '95 min', '2: none sent (no room in the last message)' ],
        [ 'V1', 17, [ 10, 20 ], '95 min', $unsent ],
        [ 'V1', 22, [ 10, 20 ], $unsent,  $unsent ],
        [ 'V2', 12, [ 7, 8, 9, 10 ], '95 min', "4: 7, 8, 9 bars; 1 $unsent" ],
        [ 'V2', 3,  [ 7 ], '95 min', $unsent ],
    );
    for my $c (@cases) {
        my ($v, $len, $marks, $tpi, $want) = @$c;
        my @samples = map { [ 4 + $_ / 10, 34.5, 1500 - 50 * $_ ] } 0 .. $len - 1;
        my $plugin = $v eq 'V1' ? 'Tolvane::ApexV1' : 'Tolvane::ApexV2';
        my $m1 = $v eq 'V1' ? v1_message1(len => $len) : v2_message1(len => $len);
        my $r = $plugin->decode_surfacing(surfacing([ $m1 ], [ message2() ],
            map { [$_] } profile_messages($v, samples => \@samples, tpi => 95, marks => $marks)));
        my $p = props($r);
        is scalar @{ $r->{profiles}[0]{samples} }, $len, "$v LEN $len: every sample";
        is $p->{TPI}, $tpi, "$v LEN $len: TPI";
        is $p->{'Descent marks'}, $want, "$v LEN $len: descent marks";
    }
    # A mark in a message that was not received is unknown, not unsent.
    my @prof = profile_messages('V1', samples => [ @samples15[ 0 .. 6 ] ], marks => [ 10, 20 ]);
    my $r = Tolvane::ApexV1->decode_surfacing(surfacing([ v1_message1(len => 7) ], [ message2() ], [ $prof[0] ]));
    is props($r)->{'Descent marks'}, 'not received', 'the count in a missing message';
};

subtest '32-byte messages decode like 31-byte ones' => sub {
    my @prof = map { frame($_->[1], [ @$_[ 2 .. 30 ] ], 32) } profile_messages('V1', samples => [ @samples15[ 0 .. 4 ] ]);
    my $r = Tolvane::ApexV1->decode_surfacing(surfacing([ v1_message1(len => 5, length => 32) ], [ message2() ], map { [$_] } @prof));
    is_deeply pressures($r), [ map { $_->[2] } @samples15[ 0 .. 4 ] ];
};

subtest 'test messages: the float is in its prelude' => sub {
    my $r = Tolvane::ApexV1->decode_surfacing(surfacing([ test_message1(firmware => '062608', float_id => 777), 3 ]));
    my $p = props($r);
    is $p->{'Float state'}, 'prelude (test messages)';
    is $p->{Firmware}, '062608';
    is $p->{'Float ID'}, 777;
    is $p->{'Park pressure'}, '1000.0 dbar', 'park pressure is raw / 10';
    like $p->{Status}, qr/test message, prelude/;
    ok grep({ $_ eq 'Expected: 2 test messages (the float is in its prelude)' } @{ $r->{counts} });
    ok grep({ $_ eq 'Missing: 2' } @{ $r->{counts} });
    ok !Tolvane::Apex::is_test_message1(v1_message1(len => 5)), 'a data message 1 is not taken for a test message';

    # Float 0x0612 in profile 8 with the 0x20 bit in byte 11 reads like firmware 061208 with the test bit.
    my $lookalike = v1_message1(len => 5, float_id => 0x0612, profile => 0x08, vacuum => 0x20, surface_p => 0x0000);
    ok Tolvane::Apex::is_test_message1($lookalike), 'the look-alike has the test layout';
    my $r3 = Tolvane::ApexV1->decode_surfacing(surfacing([ $lookalike ], [ message2() ],
        map { [$_] } profile_messages('V1', samples => [ @samples15[ 0 .. 4 ] ])));
    is props($r3)->{'Float ID'}, 0x0612, 'with profile messages it is decoded as data';
    ok !exists props($r3)->{'Float state'};

    # Float IDs and profile numbers that spell a firmware the decoders know:
    # the profile messages still make it a data surfacing, not a prelude.
    my @known = (    # plug-in, layout, float ID, profile, the byte that holds the test bit, firmware it spells
        [ 'Tolvane::ApexV1', 'V1', 0x0626, 0x08, vacuum    => 0x30, '062608' ],
        [ 'Tolvane::ApexV2', 'V2', 0x0714, 0x12, current_p => 0x25, '071412' ],
        [ 'Tolvane::ApexV2', 'V2', 0x0618, 0x10, current_p => 0x20, '061810' ],
    );
    for my $c (@known) {
        my ($plugin, $layout, $id, $prof, $field, $byte, $fw) = @$c;
        my $message1 = $layout eq 'V1' ? \&v1_message1 : \&v2_message1;
        my $m1 = $message1->(len => 5, float_id => $id, profile => $prof, $field => $byte, surface_p => 0x0000);
        ok Tolvane::Apex::is_test_message1($m1), "float $id, profile $prof reads like firmware $fw with the test bit";
        my $r4 = $plugin->decode_surfacing(surfacing([ $m1 ], [ message2() ],
            map { [$_] } profile_messages($layout, samples => [ @samples15[ 0 .. 4 ] ])));
        is props($r4)->{'Float ID'}, $id, "float $id: decoded as data";
        ok !exists props($r4)->{'Float state'}, "float $id: not taken for a prelude";
        is_deeply pressures($r4), [ map { $_->[2] } @samples15[ 0 .. 4 ] ], "float $id: its profile is kept";
    }

    my @cases = (    # plug-in, layout of test message 2, time of day, what it says
        [ 'Tolvane::ApexV1', 'V1', 0xFFFE, 'off' ],
        [ 'Tolvane::ApexV2', '061810', 75, '01:15 (75 min)' ],
        [ 'Tolvane::ApexV2', '071412', 0, '00:00 (0 min)' ],
    );
    for my $c (@cases) {
        my ($plugin, $layout, $tod, $says) = @$c;
        my $r2 = $plugin->decode_surfacing(surfacing([ test_message1(firmware => $layout eq 'V1' ? '062608' : $layout) ],
                                                     [ test_message2($layout, time_of_day => $tod, epoch => 1_256_990_400) ]));
        my $q = props($r2);
        is_deeply [ @$q{ 'CTD serial number', 'CTD firmware', 'EPOCH', 'Time of day for profiles', 'Prelude' } ],
            [ 2345, '3.12', '2009-10-31 12:00:00 UTC', $says, '4 h' ], "test message 2, $layout";
        ok grep({ $_ eq 'Missing: none' } @{ $r2->{counts} });
    }
    is props(Tolvane::ApexV2->decode_surfacing(surfacing([ test_message1(firmware => '071412') ],
                                                         [ test_message2('071412') ])))->{'Argos ID (test message)'}, '123456';
};

done_testing;
