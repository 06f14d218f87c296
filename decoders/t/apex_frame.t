use v5.36;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/../lib", "$FindBin::Bin/lib";
use Tolvane::Apex;
use Tolvane::TestKit qw(frame);

my @vector = map { hex } qw(8F 00 08 1C 8E 47 23 91 48 A4 D2 E9 74 3A 1D 0E 07 03 81 C0
                            60 30 98 4C 26 93 49 24 92 C9 64 B2);

subtest 'CRC register step' => sub {
    my %step = (0x00 => 0x7F, 0xFF => 0x7F, 0x01 => 0x80, 0x02 => 0x01, 0x13 => 0x09,
                0x55 => 0xAA, 0x81 => 0xC0, 0xFE => 0xFF);
    is Tolvane::Apex::crc_step($_), $step{$_}, sprintf('step(0x%02X)', $_) for sort { $a <=> $b } keys %step;
};

subtest 'CRC over whole messages' => sub {
    ok Tolvane::Apex::crc_ok(\@vector), 'the published 32-byte vector checks';
    for my $byte (1, 2, 17, 31) {
        for my $bit (0, 7) {
            my @b = @vector;
            $b[$byte] ^= 1 << $bit;
            ok !Tolvane::Apex::crc_ok(\@b), "flipping bit $bit of byte $byte fails";
        }
    }
    my @wrong = @vector;
    $wrong[0] ^= 0x01;
    ok !Tolvane::Apex::crc_ok(\@wrong), 'a wrong CRC byte fails';
    my $m31 = frame(5, [ 1 .. 20 ], 31);
    my $m32 = frame(5, [ 1 .. 20 ], 32);
    ok Tolvane::Apex::crc_ok($m31), '31-byte message';
    ok Tolvane::Apex::crc_ok($m32), '32-byte message, filler byte included';
    my @cut = @$m32[ 0 .. 30 ];
    ok !Tolvane::Apex::crc_ok(\@cut), 'a 32-byte message cut to 31 no longer checks' if $cut[0] != Tolvane::Apex::crc(\@cut);
    ok !Tolvane::Apex::crc_ok([ @$m31[ 0 .. 29 ] ]), '30 bytes are never a message';
    ok !Tolvane::Apex::crc_ok([ @$m32, 0xFF ]), '33 bytes are never a message';
};

subtest 'values with their units, as the properties show them' => sub {
    is Tolvane::Apex::fmt_t(0x3EA6), '16.038 degC';
    is Tolvane::Apex::fmt_t(0xF001), 'below range (0xF001)';
    is Tolvane::Apex::fmt_p(0xFFFA), '-0.6 dbar';
    is Tolvane::Apex::fmt_p(0x8000), 'not finite (0x8000)';
};

subtest 'encodings: worked examples and reserved codes' => sub {
    my @cases = (
        # function, raw, value or undef, reserved word
        [ 'temperature', 0x3EA6, 16.038 ], [ 'temperature', 0xF58B, -2.677 ],
        [ 'temperature', 0x0000, 0 ],      [ 'temperature', 0xEFFE, 61.438 ],
        [ 'temperature', 0xF002, -4.094 ], [ 'temperature', 0xFFFE, -0.002 ],
        [ 'temperature', 0xEFFF, undef, 'above range' ], [ 'temperature', 0xF000, undef, 'not finite' ],
        [ 'temperature', 0xF001, undef, 'below range' ], [ 'temperature', 0xFFFF, undef, 'missing' ],
        [ 'salinity', 0x8FDD, 36.829 ],    [ 'salinity', 0xF003, -4.093 ],
        [ 'salinity', 0xFFFF, undef, 'missing' ],
        [ 'pressure', 0x1D4C, 750.0 ],     [ 'pressure', 0xFFFA, -0.6 ],
        [ 'pressure', 0xFFFE, -0.2 ],      [ 'pressure', 0x7FFE, 3276.6 ],
        [ 'pressure', 0x7FFF, undef, 'above range' ], [ 'pressure', 0x8000, undef, 'not finite' ],
        [ 'pressure', 0x8001, undef, 'below range' ], [ 'pressure', 0xFFFF, undef, 'missing' ],
        [ 'pressure', 0x8002, -3276.6 ],
        [ 'current_pressure', 0x05, 0.5 ], [ 'current_pressure', 0xFB, -0.5 ],
        [ 'current_pressure', 0xEA, undef, 'reserved' ], [ 'current_pressure', 0xEC, undef, 'reserved' ],
        [ 'current_pressure', 0xE9, -2.3 ], [ 'current_pressure', 0xED, -1.9 ],
    );
    for my $c (@cases) {
        my ($fn, $raw, $want, $why) = @$c;
        my ($v, $w) = Tolvane::Apex->can($fn)->($raw);
        my $name = sprintf '%s(0x%04X)', $fn, $raw;
        if (defined $want) { ok defined $v && abs($v - $want) < 1e-9, "$name = $want" or diag $v }
        else               { ok !defined $v && $w eq $why, "$name is $why" }
    }
    my @scaled = ([ 'voltage', 0xBB, 14.9, 0.05 ], [ 'current', 0x0A, 36.9, 0.05 ],
                  # 0.293 * 0x56 - 29.767 is -4.569, known as -4.5: cut to one decimal
                  [ 'vacuum', 0x56, -4.5, 0.1 ]);
    for my $c (@scaled) {
        my ($fn, $raw, $want, $tol) = @$c;
        my $v = Tolvane::Apex->can($fn)->($raw);
        ok abs($v - $want) < $tol, sprintf('%s(0x%02X) is about %s', $fn, $raw, $want) or diag $v;
    }
};

subtest 'STATUS names depend on the layout' => sub {
    is Tolvane::Apex::fmt_status(0x0041, 'V1'), '0x0041 deep profile, prelude';
    is Tolvane::Apex::fmt_status(0x1200, 'V1'), '0x1200 pressure sensor failure, pressure unreliable';
    is Tolvane::Apex::fmt_status(0x0600, 'V2'), '0x0600 SBE41 exception, pressure unreliable';
    is Tolvane::Apex::fmt_status(0x0800, 'V2'), '0x0800 bit 0x0800', 'an unused V2 bit is shown, not dropped';
    is Tolvane::Apex::fmt_status(0, 'V1'), '0x0000 (no bit set)';
};

subtest 'majority vote' => sub {
    my $good = frame(4, [ map { $_ * 7 % 256 } 1 .. 29 ]);
    my @bad = map { my @b = @$good; $b[$_] ^= 0x10; \@b } 5, 9, 14;
    my $v = Tolvane::Apex::majority_vote(map { { bytes => $_, copies => 1 } } @bad);
    is_deeply $v, $good, 'three copies each with a different bit error vote back the original';
    is Tolvane::Apex::majority_vote({ bytes => $bad[0], copies => 1 }, { bytes => $bad[1], copies => 1 }),
        undef, 'two copies are not enough to vote';
    my $w = Tolvane::Apex::majority_vote({ bytes => $bad[0], copies => 2 }, { bytes => $bad[1], copies => 1 });
    is_deeply $w, $bad[0], 'copy counts weigh: a copy received twice outvotes one received once';
};

done_testing;
