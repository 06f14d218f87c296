# APEX test messages, which a float sends in its prelude before the first
# dive: message 1 with its settings, message 2 with its mission.  Part of
# Tolvane::Apex, in a file of its own so that the usual run, which has
# none, does not compile them.

package Tolvane::Apex;

use v5.36;

sub _decode_test ($version, $num, $of_message, $result, $unreadable) {
    my $b = $num->{1}{chosen};
    my $counts = $result->{counts};
    push @$counts, 'Msg Received Good';
    for my $n (1, 2) {
        my $e = $num->{$n} // { received => 0, good => 0 };
        push @$counts, sprintf('%3d %8d %4d%s', $n, $e->{received}, $e->{good},
                               $e->{repaired} ? ' repaired' : '');
    }
    push @$counts, 'Expected: 2 test messages (the float is in its prelude)';
    my @missing = grep { !($num->{$_} && $num->{$_}{chosen}) } 1, 2;
    push @$counts, 'Missing: ' . (@missing ? join(', ', @missing) : 'none');
    $result->{message_counts} = message_counts($num, \@missing, 1, 2);
    push @$counts, "Unreadable messages: $unreadable (not 31 or 32 two-digit hex bytes)" if $unreadable;
    _list_copies($num, $of_message, $result, 'test msg');

    my $id = u16($b, 6);
    $result->{title}{float} = name($version) . " float $id";
    push @{ $result->{properties} },
        [ 'Float state', 'prelude (test messages)' ],
        [ 'Firmware', _firmware($b) ],
        [ 'Float ID', $id ],
        [ 'Time since prelude start', u16($b, 8) . ' s' ],
        [ 'Status', fmt_status(u16($b, 10), $version) ],
        [ 'Pressure', fmt_p(u16($b, 12)) ],
        [ 'Vacuum', sprintf('%.1f inHg', vacuum($b->[14])) ],
        [ 'Air-bladder pressure', "$b->[15] counts" ],
        [ 'Quiescent battery voltage', sprintf('%.1f V', voltage($b->[16])) ],
        [ 'Up time', "$b->[17] h" ],
        [ 'Down time', u16($b, 18) . ' h' ],
        [ 'Park pressure', sprintf('%.1f dbar', signed16(u16($b, 20)) / 10) ],
        [ 'Park piston position', "$b->[22] counts" ],
        [ 'Ascent nudge', "$b->[23] counts" ],
        [ 'OK vacuum', "$b->[24] counts" ],
        [ 'Ascent time-out', "$b->[25] h" ],
        [ 'Maximum air-bladder pressure', "$b->[26] counts" ],
        [ 'Profile pressure', sprintf('%.1f dbar', signed16(u16($b, 27)) / 10) ],
        [ 'Profile piston position', "$b->[29] counts" ],
        [ 'Park and profile cycle length', $b->[30] ];
    my $b2 = $num->{2} && $num->{2}{chosen};
    push @{ $result->{properties} }, _test_message2($version, $b2) if $b2;
    return $result;
}

sub _le32 ($b, $i) { $b->[$i] | ($b->[ $i + 1 ] << 8) | ($b->[ $i + 2 ] << 16) | ($b->[ $i + 3 ] << 24) }

sub _time_of_day ($raw) {
    return 'off' if $raw == 0xFFFE;
    return sprintf '%02d:%02d (%d min)', int($raw / 60), $raw % 60, $raw;
}

# Test message 2: mission settings.  Its tail moved between V2 firmwares.
sub _test_message2 ($version, $b) {
    my $fw = _firmware($b);
    my @p = ([ 'Piston full extension', "$b->[6] counts" ], [ 'Piston full retraction', "$b->[7] counts" ],
             [ 'Initial nudge', "$b->[8] counts" ], [ 'Compensator hyper-retraction', "$b->[9] counts" ]);
    my ($serial, $ctd_fw, $epoch, $tod);
    if ($version eq 'V1') {
        push @p, [ 'Deep descent period', "$b->[10] h" ], [ 'Park descent period', "$b->[11] h" ],
                 [ 'Prelude', "$b->[12] h" ], [ 'Repetition period', "$b->[13] s" ];
        ($serial, $ctd_fw, $epoch, $tod) = (14, 16, 18, 22);
    }
    else {
        push @p, [ 'Pressure-activation piston', "$b->[10] counts" ], [ 'Deep descent period', "$b->[11] h" ],
                 [ 'Park descent period', "$b->[12] h" ], [ 'Prelude', "$b->[13] h" ],
                 [ 'Repetition period', "$b->[14] s" ];
        if    ($fw eq '071412') { push @p, [ 'Argos ID (test message)', sprintf('%02X%02X%02X', @$b[15 .. 17]) ];
                                  ($serial, $ctd_fw, $epoch, $tod) = (18, 20, 22, 26) }
        elsif ($fw eq '061810') { ($serial, $ctd_fw, $epoch, $tod) = (15, 17, 19, 23) }
        else  { return @p, [ 'Test message 2', "rest not decoded: firmware $fw unknown" ] }
    }
    return @p, [ 'CTD serial number', u16($b, $serial) ],
        [ 'CTD firmware', sprintf('%.2f', u16($b, $ctd_fw) / 100) ],
        [ 'EPOCH', _utc(_le32($b, $epoch)) ],
        [ 'Time of day for profiles', _time_of_day(u16($b, $tod)) ];
}

1;
