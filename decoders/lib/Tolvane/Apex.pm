package Tolvane::Apex;

# APEX (APF9A) Argos messages: the frame check, the encodings and the
# surfacing decoder shared by the V1 (062608) and V2 (061810/071412)
# message layouts.  Tolvane::ApexV1 and Tolvane::ApexV2 pick the layout.

use v5.36;
use Tolvane::Bytes ();
use Tolvane::Listing ();

# ---- frame -------------------------------------------------------------

my @STEP;
for my $b (0 .. 255) {
    my $x = $b || 0xFF;
    my $f = ($x ^ ($x >> 2) ^ ($x >> 3) ^ ($x >> 4)) & 1;
    $STEP[$b] = ($x >> 1) | ($f << 7);
}

sub crc_step ($b) { $STEP[$b] }

sub _plural ($n, $what) { "$n $what" . ($n == 1 ? '' : 's') }

sub crc ($bytes) {
    my $c = $STEP[ $bytes->[1] ];
    $c = $STEP[ $c ^ $_ ] for @$bytes[ 2 .. $#$bytes ];    # a slice: no index to look up per byte
    return $c;
}

# True for a 31- or 32-byte message whose CRC byte checks.
sub crc_ok ($bytes) {
    return 0 unless ref $bytes eq 'ARRAY' && (@$bytes == 31 || @$bytes == 32);
    return crc($bytes) == $bytes->[0] ? 1 : 0;
}

# ---- encodings -----------------------------------------------------------
# Each decoder returns the value, or undef and a word for a reserved code.

my %TS_RESERVED = (0xEFFF => 'above range', 0xF000 => 'not finite',
                   0xF001 => 'below range', 0xFFFF => 'missing');
my %P_RESERVED  = (0x7FFF => 'above range', 0x8000 => 'not finite',
                   0x8001 => 'below range', 0xFFFF => 'missing');

sub temperature ($raw) {
    return (undef, $TS_RESERVED{$raw}) if exists $TS_RESERVED{$raw};
    return ($raw <= 0xEFFE ? $raw : $raw - 65536) / 1000;
}
*salinity = \&temperature;

sub pressure ($raw) {
    return (undef, $P_RESERVED{$raw}) if exists $P_RESERVED{$raw};
    return ($raw >= 0x8000 ? $raw - 65536 : $raw) / 10;
}

sub voltage ($n) { 0.077 * $n + 0.486 }
sub current ($n) { 4.052 * $n - 3.606 }
sub vacuum  ($n) { 0.293 * $n - 29.767 }

sub current_pressure ($n) {
    return (undef, 'reserved') if $n >= 0xEA && $n <= 0xEC;
    return ($n >= 0x80 ? $n - 256 : $n) / 10;
}

sub signed16 ($raw) { $raw >= 0x8000 ? $raw - 65536 : $raw }

# The value with its unit, or the reserved word with the code.
sub _with_unit ($decode, $format, $raw) {
    my ($v, $why) = $decode->($raw);
    return defined $v ? sprintf($format, $v) : sprintf('%s (0x%04X)', $why, $raw);
}
sub fmt_t ($raw) { _with_unit(\&temperature, '%.3f degC', $raw) }
sub fmt_p ($raw) { _with_unit(\&pressure, '%.1f dbar', $raw) }

# ---- STATUS --------------------------------------------------------------

my @STATUS_COMMON = ('deep profile', 'shallow-water trap', '25-minute time-out',
    'piston fully extended', 'ascent time-out', 'test message', 'prelude',
    'pressure activation', 'bad sequence point');
my %STATUS_HIGH = (
    V1 => [ 'pressure sensor failure', 'P and T failure', 'P, T and S failure',
            'pressure unreliable', 'air system bypassed', 'watchdog reset',
            'profile counter wrapped' ],
    V2 => [ 'SBE41 exception', 'pressure unreliable', undef, undef,
            'air system bypassed', 'watchdog reset', 'profile counter wrapped' ],
);

# Layout => the names of the 16 bits, a bit without one by its value.
my %STATUS_NAMES;
for my $version (keys %STATUS_HIGH) {
    my @names = (@STATUS_COMMON, @{ $STATUS_HIGH{$version} });
    $STATUS_NAMES{$version} = [ map { $names[$_] // sprintf('bit 0x%04X', 1 << $_) } 0 .. 15 ];
}

sub status_names ($word, $version) {
    my $names = $STATUS_NAMES{$version};
    return map { $word & (1 << $_) ? $names->[$_] : () } 0 .. 15;
}

# The bits by which the float reports that something went wrong in the
# cycle: traps, time-outs, the piston at its end, sensor failures, resets.
my %TROUBLE_BITS = (V1 => 0x5F1E, V2 => 0x471E);

sub status_troubles ($word, $version) { status_names($word & $TROUBLE_BITS{$version}, $version) }

sub fmt_status ($word, $version) {
    my @n = status_names($word, $version);
    return sprintf('0x%04X', $word) . (@n ? ' ' . join(', ', @n) : ' (no bit set)');
}

# ---- copies ----------------------------------------------------------------

sub u16 ($b, $i) { ($b->[$i] << 8) | $b->[ $i + 1 ] }

# Bitwise vote over copies of one message weighted by their copy counts.
# Returns the voted bytes, or undef when the copies cannot outvote each other.
sub majority_vote (@copies) {
    my %by_len;
    push @{ $by_len{ scalar @{ $_->{bytes} } } }, $_ for @copies;
    my ($len) = sort { @{ $by_len{$b} } <=> @{ $by_len{$a} } || $b <=> $a } keys %by_len;
    my @use = @{ $by_len{$len} };
    my $total = 0;
    $total += $_->{copies} for @use;
    return undef if $total < 3;
    my @out;
    for my $i (0 .. $len - 1) {
        my $byte = 0;
        for my $bit (0 .. 7) {
            my $ones = 0;
            for (@use) { $ones += $_->{copies} if $_->{bytes}[$i] & (1 << $bit) }
            $byte |= 1 << $bit if 2 * $ones > $total;
        }
        push @out, $byte;
    }
    return \@out;
}

# ---- surfacing -------------------------------------------------------------

my %LAYOUT = (
    V1 => {
        name => 'APEX V1', varying => [ 2, 12, 26 .. 30 ],
        msg1 => [
            [ 'Surface pressure',              9,  'P' ],
            [ 'Vacuum at park end',            11, 'vac' ],
            [ 'Air-bladder pressure',          12, 'counts' ],
            [ 'Surface piston position',       13, 'counts' ],
            [ 'Park-end piston position',      14, 'counts' ],
            [ 'Deep-descent piston position',  15, 'counts' ],
            [ 'SBE41 status',                  16, 'hex16' ],
            [ 'Pump time',                     18, 'seconds' ],
            [ 'Quiescent voltage at park end', 20, 'volt' ],
            [ 'Quiescent current at park end', 21, 'curr' ],
            [ 'Voltage during CTD sample',     22, 'volt' ],
            [ 'Current during CTD sample',     23, 'curr' ],
            [ 'Voltage at pump start',         24, 'volt' ],
            [ 'Current at pump start',         25, 'curr' ],
            [ 'Air-pump voltage',              26, 'volt' ],
            [ 'Air-pump current',              27, 'curr' ],
            [ 'Air-pump pulses',               28, 'pulses' ],
            [ 'Air-pump volt-seconds',         29, 'u16' ],
        ],
        first_sample => 12, slack => 17,
    },
    V2 => {
        name => 'APEX V2', varying => [ 2, 11, 25 .. 30 ],
        msg1 => [
            [ 'Surface pressure',              9,  'P' ],
            [ 'Current pressure',              11, 'cp' ],
            [ 'Surface piston position',       12, 'counts' ],
            [ 'Park-end piston position',      13, 'counts' ],
            [ 'Deep-descent piston position',  14, 'counts' ],
            [ 'SBE41 status',                  15, 'hex16' ],
            [ 'Pump time',                     17, 'seconds' ],
            [ 'Quiescent voltage at park end', 19, 'volt' ],
            [ 'Quiescent current at park end', 20, 'curr' ],
            [ 'Voltage during CTD sample',     21, 'volt' ],
            [ 'Current during CTD sample',     22, 'curr' ],
            [ 'Voltage at pump start',         23, 'volt' ],
            [ 'Current at pump start',         24, 'curr' ],
            [ 'Air-pump voltage',              25, 'volt' ],
            [ 'Air-pump current',              26, 'curr' ],
            [ 'Air-bladder pressure',          27, 'counts' ],
            [ 'Air-pump pulses',               28, 'pulses' ],
            [ 'Air-pump volt-seconds',         29, 'u16' ],
        ],
        first_sample => 6, slack => 23,
    },
);

# Field kind => its value with the unit, from the bytes and the offset.
my %FIELD = (
    P       => sub ($b, $at) { fmt_p(u16($b, $at)) },
    vac     => sub ($b, $at) { sprintf '%.1f inHg', vacuum($b->[$at]) },
    volt    => sub ($b, $at) { sprintf '%.1f V', voltage($b->[$at]) },
    curr    => sub ($b, $at) { sprintf '%.1f mA', current($b->[$at]) },
    counts  => sub ($b, $at) { "$b->[$at] counts" },
    hex16   => sub ($b, $at) { sprintf '0x%04X', u16($b, $at) },
    seconds => sub ($b, $at) { u16($b, $at) . ' s' },
    pulses  => sub ($b, $at) { sprintf '%d (%d s)', $b->[$at], 6 * $b->[$at] },
    u16     => sub ($b, $at) { u16($b, $at) },
    cp      => sub ($b, $at) {
        my ($v, $why) = current_pressure($b->[$at]);
        return defined $v ? sprintf('%.1f dbar', $v) : sprintf('%s (0x%02X)', $why, $b->[$at]);
    },
);

$FIELD{$_->[2]} or die "unknown field kind $_->[2]" for map { @{ $_->{msg1} } } values %LAYOUT;

# The float type's name, as the operator picks it.
sub name ($version) { $LAYOUT{$version}{name} }

# [ name, value with unit ] for each field of data message 1 under a layout.
sub message1_properties ($version, $b) {
    return map { [ $_->[0], $FIELD{ $_->[2] }->($b, $_->[1]) ] } @{ $LAYOUT{$version}{msg1} };
}

sub expected_messages ($version, $len) {
    my $slack = $LAYOUT{$version}{slack};
    my $bytes = $len * 6 - $slack;
    return 3 + ($bytes > 0 ? int(($bytes + 28) / 29) : 0);    # whole messages of 29 bytes
}

sub _utc ($t) { Tolvane::Listing::time_text_of($t) . ' UTC' }

my %KNOWN_FIRMWARE = map { $_ => 1 } qw(062608 071807 082807 021208 061810 071412);

# A test message sends its firmware date at bytes 3-5, as decimal digits
# (MMDDYY) in hex.
sub _firmware ($b) { sprintf '%02X%02X%02X', @$b[3 .. 5] }

# A test message 1 sends its firmware date and sets the test bit of the
# STATUS at bytes 10-11.
sub is_test_message1 ($b) {
    my $date = _firmware($b);
    return 0 unless $date =~ /^(\d\d)(\d\d)\d\d$/ && $1 >= 1 && $1 <= 12 && $2 >= 1 && $2 <= 31;
    return u16($b, 10) & 0x0020 ? 1 : 0;
}

# Whether message 1 and the numbers of the messages that came with it are a
# test transmission.  A float ID and profile number can spell a firmware
# date, even a known one (float 0x0714 in profile 0x12 reads "071412"), and
# test messages are numbered 1 and 2 alone: without a known date any
# message numbered 3 or more makes a profile; with one, a message among
# those that message 1 read as data announces.
sub is_test_transmission ($version, $m1, @numbers) {
    return 0 unless is_test_message1($m1);
    my @profile = grep { $_ >= 3 } @numbers;
    return !($KNOWN_FIRMWARE{ _firmware($m1) } ? grep { $_ <= expected_messages($version, $m1->[6]) } @profile
                                               : @profile) ? 1 : 0;
}

# Groups the copies of each message number and picks the one to decode.
# Identical copies are common (a float repeats each message for hours), so
# each distinct content is a variant, checked and formatted once.  Returns
# the numbers, each { received, good, variants, chosen, repaired } (and the
# chosen copy's hex digits, when the listing gave them), and the variant of
# each message, in the surfacing's order.
sub _select ($version, $messages) {
    my (%num, %variant, @of_message);
    my @varying = @{ $LAYOUT{$version}{varying} };
    for my $m (@$messages) {
        my $v = $variant{ $m->{hex} // pack 'C*', @{ $m->{bytes} } } //= do {
            my $b = $m->{bytes};
            my $new = { bytes => $b, n => $b->[1], copies => 0, first => scalar @of_message, text => $m->{hex},
                        good => crc_ok($b) };
            push @{ ($num{ $b->[1] } //= { received => 0, good => 0, variants => [] })->{variants} }, $new;
            $new;
        };
        $v->{copies} += $m->{copies};
        push @of_message, $v;
    }
    for my $n (keys %num) {
        my $e = $num{$n};
        my @good;
        for my $v (@{ $e->{variants} }) {
            $e->{received} += $v->{copies};
            next unless $v->{good};
            $e->{good} += $v->{copies};
            push @good, $v;
        }
        if (@good == 1) {    # the common case
            $good[0]{used} = 1;
            ($e->{chosen}, $e->{chosen_text}) = @{ $good[0] }{qw(bytes text)};
        }
        elsif (@good) {
            # Copies of message 1 that differ only in the bytes that change
            # from copy to copy count together.
            my @groups = map { [ $_ ] } @good;
            if ($n == 1) {
                my %group;
                for my $v (@good) {
                    my @k = @{ $v->{bytes} };
                    @k[@varying] = (0) x @varying;
                    push @{ $group{ pack 'C*', @k[ 1 .. $#k ] } }, $v;
                }
                @groups = values %group;
            }
            my ($best, $best_total);
            for my $g (@groups) {
                my $total = 0;
                $total += $_->{copies} for @$g;
                ($best, $best_total) = ($g, $total)
                    if !$best || $total > $best_total
                       || ($total == $best_total && $g->[0]{first} < $best->[0]{first});
            }
            # The variant received most often, the first of them on a tie.
            my $use = $best->[0];
            for (@$best) {
                $use = $_ if $_->{copies} > $use->{copies}
                             || ($_->{copies} == $use->{copies} && $_->{first} < $use->{first});
            }
            $use->{used} = 1;
            ($e->{chosen}, $e->{chosen_text}) = @$use{qw(bytes text)};
        }
        elsif (my $voted = majority_vote(@{ $e->{variants} })) {
            if (crc_ok($voted) && $voted->[1] == $n) {
                $e->{chosen}   = $voted;
                $e->{repaired} = 1;
            }
        }
    }
    return (\%num, \@of_message);
}

# The $count samples from byte $at of a profile stream: the samples, each
# [ P, T, S ] (undef for a reserved code), and how many were lost (past the
# end or in a missing message) and how many were gaps (all 0xFF bytes).
# Lost samples and gaps are left out; the others keep their order.  Also
# where samples were lost: [ { before => index into the samples, lost, why } ].
sub _samples ($stream, $missing, $at, $count) {
    my $fit = int((length($stream) - $at) / 6);
    $fit = $count if $fit > $count;
    $fit = 0 if $fit < 0;
    my @words = $fit ? unpack("x$at n" . 3 * $fit, $stream) : ();
    my $holes = grep { $_ } @$missing;
    my ($lost, $gaps, $from, @out, @breaks) = ($count - $fit, 0, $at - 6);
    my ($run, %run_msgs, %reported) = (0);
    my $end_run = sub {    # called when $run is not 0
        my @n = sort { $a <=> $b } keys %run_msgs;
        push @breaks, { before => scalar @out, lost => $run,
                        why => (@n > 1 ? 'messages ' . join(', ', @n) : "message $n[0]") . ' missing' };
        ($run, %run_msgs) = (0);
    };
    while (my ($t, $s, $p) = splice @words, 0, 3) {
        $from += 6;
        if ($holes && ($missing->[ int($from / 29) ] || $missing->[ int(($from + 5) / 29) ])) {
            $lost++;
            $run++;
            # Stream block k is message k + 3.
            $missing->[$_] and $run_msgs{ $_ + 3 } = 1 for int($from / 29), int(($from + 5) / 29);
            next;
        }
        $end_run->() if $run;
        if ($t == 0xFFFF && $s == 0xFFFF && $p == 0xFFFF) { $gaps++; next }
        my @smp = ((pressure($p))[0], (temperature($t))[0], (salinity($s))[0]);
        unless (defined $smp[0] && defined $smp[1] && defined $smp[2]) {
            # A code such as "not finite" is the sensor's word on a value it has not.
            for ([ pressure => pressure($p) ], [ temperature => temperature($t) ], [ salinity => salinity($s) ]) {
                $reported{"$_->[0] $_->[2]"}++ if !defined $_->[1] && $_->[2] ne 'missing';
            }
        }
        push @out, \@smp;
    }
    $end_run->() if $run;
    push @breaks, { before => scalar @out, lost => $count - $fit, why => 'past the last message' } if $count > $fit;
    return (\@out, $lost, $gaps, \@breaks, \%reported);
}

# One sample for a property line.
sub _sample_property ($stream, $missing, $at) {
    my ($got) = _samples($stream, $missing, $at, 1);
    return @$got ? _fmt_sample($got->[0]) : 'not received';
}

# One byte of a profile stream, or undef past its end or in a missing message.
sub _stream_byte ($stream, $missing, $at) {
    return undef if $at >= length($stream) || $missing->[ int($at / 29) ];
    return ord substr($stream, $at, 1);
}

sub _stream_u16 ($stream, $missing, $at) {
    my ($hi, $lo) = (_stream_byte($stream, $missing, $at), _stream_byte($stream, $missing, $at + 1));
    return defined $hi && defined $lo ? ($hi << 8) | $lo : undef;
}

sub _fmt_sample ($smp) {
    my ($p, $t, $s) = @$smp;
    return join ', ', map { defined $_->[0] ? sprintf($_->[1], $_->[0]) : 'NaN' }
        [ $p, '%.1f dbar' ], [ $t, '%.3f degC' ], [ $s, '%.3f PSU' ];
}

# The counts of the expected message numbers, for the JSON file.
sub message_counts ($num, $missing, @expected) {
    my %n = (expected => scalar @expected, missing => scalar @$missing);
    for my $k (qw(received good repaired)) {
        $n{$k} = grep { $num->{$_} && $num->{$_}{$k} } @expected;
    }
    return \%n;
}

sub decode ($version, $s) {
    my $layout = $LAYOUT{$version} or die "unknown APEX layout $version\n";
    my (@counts, @props, @data_msgs, @profiles);
    my $result = { counts => \@counts, properties => \@props, messages => \@data_msgs,
                   profiles => \@profiles, title => { profile => undef, date => undef } };
    push @props, [ 'Float type', $layout->{name} ];
    my $first = $s->{messages}[0];
    $result->{title}{date} = substr($first->{time_text}, 0, 16) if $first && $first->{time_text};

    my ($num, $of_message) = _select($version, $s->{messages});
    my ($good_total, $received_total) = (0, 0);
    for (values %$num) { $good_total += $_->{good}; $received_total += $_->{received} }
    my $unreadable = $s->{unreadable} // 0;

    # An 8-bit CRC passes one random message in 256, so a few passes among
    # messages that mostly fit another float type's check do not make an
    # APEX surfacing.
    my @other = 2 * $good_total < $received_total && $s->{other_type} ? $s->{other_type}->() : ();
    if (@other || !($good_total || grep { $_->{repaired} } values %$num)) {
        my $read = @{ $s->{messages} };
        push @counts, !$read ? 'No APEX message in this surfacing'
            : $good_total ? "Only $good_total of $received_total copies pass the APEX CRC"
            : 'No message passes the APEX CRC (' . _plural($read, 'message') . ' read)';
        push @counts, @other;
        push @counts, "Unreadable messages: $unreadable (not 31 or 32 two-digit hex bytes)" if $unreadable;
        _list_copies($num, $of_message, $result, 'msg');
        return $result;
    }

    my $m1 = $num->{1} && $num->{1}{chosen};
    if ($m1 && is_test_transmission($version, $m1, grep { $num->{$_}{chosen} } keys %$num)) {
        # Test messages are rare: their decoding is loaded when one comes.
        require Tolvane::Apex::Prelude;
        return _decode_test($version, $num, $of_message, $result, $unreadable);
    }

    my ($expected, $how);
    if ($m1) {
        $expected = expected_messages($version, $m1->[6]);
        $how = "from LEN $m1->[6] in message 1";
    }
    else {
        # No float sends more messages than a full profile (LEN 255) needs.
        my $most = expected_messages($version, 255);
        ($expected) = sort { $b <=> $a } grep { $_ >= 1 && $_ <= $most && $num->{$_}{chosen} } keys %$num;
        $expected //= 0;
        $how = 'highest message number received; message 1 missing';
    }

    push @counts, 'Msg Received Good';
    for my $n (1 .. $expected) {
        my $e = $num->{$n} // { received => 0, good => 0 };
        push @counts, sprintf('%3d %8d %4d%s', $n, $e->{received}, $e->{good},
                              $e->{repaired} ? ' repaired' : '');
    }
    push @counts, "Expected: $expected messages ($how)";
    my @missing = grep { !($num->{$_} && $num->{$_}{chosen}) } 1 .. $expected;
    push @counts, 'Missing: ' . (@missing ? join(', ', @missing) : 'none');
    $result->{message_counts} = message_counts($num, \@missing, 1 .. $expected);
    my @above = sort { $a <=> $b } grep { $_ > $expected && $num->{$_}{good} } keys %$num;
    push @counts, "Numbered above $expected: "
        . join(', ', map { "$_ ($num->{$_}{good} good)" } @above) if @above;
    push @counts, "Numbered 0: $num->{0}{good} good" if $num->{0} && $num->{0}{good};
    my $bad_other = 0;
    $bad_other += $num->{$_}{received} - $num->{$_}{good}
        for grep { ($_ > $expected || $_ == 0) } keys %$num;
    push @counts, "Bad copies with other numbers: $bad_other" if $bad_other;
    push @counts, "Unreadable messages: $unreadable (not 31 or 32 two-digit hex bytes)" if $unreadable;

    _list_copies($num, $of_message, $result, 'msg');

    if ($m1) {
        my ($id, $prof, $len, $status) = (u16($m1, 3), $m1->[5], $m1->[6], u16($m1, 7));
        push @props, [ 'Float ID', $id ], [ 'Profile number', $prof ],
                     [ 'Profile samples', $len ], [ 'Status', fmt_status($status, $version) ];
        push @props, message1_properties($version, $m1);
        $result->{title}{profile} = "profile $prof";
        $result->{title}{float}   = "$layout->{name} float $id";
    }
    else {
        push @props, [ 'Message 1', 'not received' ];
    }

    if (my $m2 = $num->{2} && $num->{2}{chosen}) {
        my $epoch = $m2->[2] | ($m2->[3] << 8) | ($m2->[4] << 16) | ($m2->[5] << 24);
        push @props,
            [ 'Down-time end (EPOCH)',   _utc($epoch) ],
            [ 'Telemetry start (TINIT)', signed16(u16($m2, 6)) . ' min' ],
            [ 'Ballast adjustments at park', $m2->[8] ],
            [ 'Park samples',            u16($m2, 9) ],
            [ 'Park mean temperature',   fmt_t(u16($m2, 11)) ],
            [ 'Park mean pressure',      fmt_p(u16($m2, 13)) ],
            [ 'Park temperature std dev', fmt_t(u16($m2, 15)) ],
            [ 'Park pressure std dev',   fmt_p(u16($m2, 17)) ],
            [ 'Park minimum temperature', fmt_t(u16($m2, 19)) ],
            [ 'Pressure at minimum temp', fmt_p(u16($m2, 21)) ],
            [ 'Park maximum temperature', fmt_t(u16($m2, 23)) ],
            [ 'Pressure at maximum temp', fmt_p(u16($m2, 25)) ],
            [ 'Park minimum pressure',   fmt_p(u16($m2, 27)) ],
            [ 'Park maximum pressure',   fmt_p(u16($m2, 29)) ];
    }
    else {
        push @props, [ 'Message 2', $num->{2} ? 'no good copy' : 'not received' ];
    }

    _decode_profile($version, $layout, $num, $m1, $expected, \@props, \@profiles);
    return $result;
}

sub _decode_profile ($version, $layout, $num, $m1, $expected, $props, $profiles) {
    # Bytes 2-30 of messages 3..N in one string, zeros where a message is
    # missing, and which of its 29-byte blocks are missing.
    my ($stream, @missing) = ('');
    for my $n (3 .. $expected) {
        my $e = $num->{$n};
        my $b = $e && $e->{chosen};
        # Bytes 2-30 from the listing's digits where the copy has them.
        $stream .= !$b ? "\0" x 29 : defined $e->{chosen_text} ? pack('H58', substr $e->{chosen_text}, 4, 58)
                 : pack('C29', @$b[ 2 .. 30 ]);
        push @missing, !$b;
    }
    push @$props, [ 'Park-end sample', _sample_property($stream, \@missing, 0) ];
    push @$props, [ 'Profile-start sample', _sample_property($stream, \@missing, 6) ] if $version eq 'V1';
    unless ($m1) {
        push @$props, [ 'Profile', 'not decoded: LEN unknown without message 1' ];
        return;
    }
    my $len = $m1->[6];
    my $first = $layout->{first_sample};
    my ($samples, $lost, $gaps, $breaks, $reported) = _samples($stream, \@missing, $first, $len);
    push @$profiles, { label => 'ascent', samples => $samples, (@$breaks ? (breaks => $breaks) : ()),
                       (%$reported ? (reported => $reported) : ()) };
    push @$props, [ 'Profile samples decoded', scalar(@$samples)
        . ($lost ? ", $lost in missing messages" : '') . ($gaps ? ', ' . _plural($gaps, 'gap') : '') ];

    # The float adds no message for what follows the samples: what does not
    # fit in the last one is never sent.
    my $end = length $stream;
    my $unsent = 'not sent (no room in the last message)';
    my $lacking = sub ($at, $size) { $at + $size > $end ? $unsent : 'not received' };
    my $at = $first + 6 * $len;
    if ($version eq 'V2') {
        my $div = _stream_u16($stream, \@missing, $at);
        push @$props, [ 'Maximum pressure divergence', defined $div ? fmt_p($div) : $lacking->($at, 2) ];
        $at += 2;
    }
    my $tpi = _stream_u16($stream, \@missing, $at);
    push @$props, [ 'TPI', defined $tpi ? signed16($tpi) . ' min' : $lacking->($at, 2) ];
    $at += 2;
    if ($version eq 'V2') {
        my $v = _stream_byte($stream, \@missing, $at);
        push @$props, [ 'Vacuum', defined $v ? sprintf('%.1f inHg', vacuum($v)) : $lacking->($at, 1) ];
        $at++;
    }
    my $nmarks = _stream_byte($stream, \@missing, $at);
    if (defined $nmarks && $nmarks != 0xFF) {
        $at++;
        my $sent = $end - $at < $nmarks ? $end - $at : $nmarks;
        my @marks = map { _stream_byte($stream, \@missing, $at + $_) } 0 .. $sent - 1;
        my $text = @marks ? join(', ', map { $_ // '?' } @marks) . ' bars' : '';
        if ($sent < $nmarks) {
            $text = @marks ? "$text; " . ($nmarks - $sent) . " $unsent" : 'none sent (no room in the last message)';
        }
        push @$props, [ 'Descent marks', $nmarks . ($nmarks ? ": $text" : '') ];
    }
    else {
        push @$props, [ 'Descent marks', defined $nmarks ? 'not received' : $lacking->($at, 1) ];
    }
}

# The copies for the data file, in arrival order, each with its verdict:
# a variant for each message, then a line for each repaired message.
# $label is "msg" or "test msg", followed by the message number.
sub _list_copies ($num, $of_message, $result, $label) {
    for my $n (keys %$num) {
        my $number_label = "$label $n";
        for my $v (@{ $num->{$n}{variants} }) {
            @$v{qw(verdict hex label)} = ($v->{good} ? ($v->{used} ? 'good, used' : 'good') : 'bad CRC',
                defined $v->{text} ? Tolvane::Bytes::hex_of_digits($v->{text}) : Tolvane::Bytes::hex_of($v->{bytes}),
                $number_label);
        }
    }
    $result->{variants} = $of_message;
    for my $n (sort { $a <=> $b } grep { $num->{$_}{repaired} } keys %$num) {
        push @{ $result->{messages} }, { time_text => 'majority vote', copies => $num->{$n}{received},
            verdict => 'repaired, used', hex => Tolvane::Bytes::hex_of($num->{$n}{chosen}), label => "$label $n" };
    }
}

1;

__END__

=head1 NAME

Tolvane::Apex - APEX APF9A Argos message frame, encodings and decoding

=head1 FUNCTIONS

C<crc_ok(\@bytes)> is true for a 31- or 32-byte message whose first byte is
its CRC; other plug-ins call it to recognise APEX messages.
C<temperature>, C<salinity>, C<pressure> and C<current_pressure> return the
value, or undef and the name of a reserved code; C<voltage>, C<current> and
C<vacuum> scale one byte.  C<majority_vote(@copies)> combines copies
(C<{ bytes, copies }>) bit by bit, weighted by their copy counts.
C<expected_messages($version, $len)> is N for LEN samples.

C<decode($version, $surfacing)> decodes one surfacing with the 'V1' or 'V2'
layout and returns the plug-in result described in L<Tolvane::Decoder>.
L<Tolvane::ApexV1> and L<Tolvane::ApexV2> are the plug-ins.

Per message number it keeps the good copy received most often, counting
copies of message 1 that differ only in BLK and the other per-copy bytes as
one; bad copies are counted, never decoded.  With no good copy and three or
more copies it tries a majority vote and uses the result only if its CRC
checks.  Samples that touch a missing message are left out; the others keep
their places.  A message 1 with the test bit and a firmware date (MMDDYY) at
bytes 3-5 is a test message, the float in its prelude, when no profile
message came with it; with a known firmware date, when none of the
messages that the data reading of message 1 announces came
(C<is_test_transmission($version, $m1, @numbers)>, given the numbers of the
messages that came).

=cut
