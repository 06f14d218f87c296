package Tolvane::Provor;

# PROVOR CTS3 floats with a Sea-Bird CTD, standard Argos format: frame
# checks, the technical message, the three CTD message types, and the
# per-surfacing decoding that the shared driver calls.

use v5.36;
use Tolvane::Bytes ();

my $FLOAT_TYPE = 'PROVOR SBE STANDARD';

sub name ($class)   { $FLOAT_TYPE }
sub family ($class) { $FLOAT_TYPE }
sub check ($class, $bytes) { crc_ok($bytes) }

my %KIND = (0 => 'technical', 4 => 'descent', 5 => 'drift', 6 => 'ascent');
my @KINDS = qw(technical descent drift ascent);

my @CRC_TABLE = map {
    my $c = $_ << 8;
    $c = ($c & 0x8000) ? (($c << 1) ^ 0x1021) & 0xFFFF : ($c << 1) & 0xFFFF for 1 .. 8;
    $c;
} 0 .. 255;

# CRC-CCITT (polynomial 0x1021, initial value 0) of a list of bytes.
sub _crc16 (@bytes) {
    my $crc = 0;
    $crc = (($crc << 8) & 0xFFFF) ^ $CRC_TABLE[(($crc >> 8) ^ $_) & 0xFF] for @bytes;
    return $crc;
}

my $BYTE = qr/(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])/;
my $FRAME_VALUES = qr/\A(?:$BYTE,){30}$BYTE\z/;

# The 31 bytes that carry the message, or undef. Floats with 20-bit IDs
# put one extra byte in front.  One match over the joined values is
# cheaper than one per byte.
sub frame ($bytes) {
    return undef unless ref $bytes eq 'ARRAY';
    my @b = @$bytes;
    shift @b if @b == 32;
    return @b == 31 && join(',', map { $_ // '' } @b) =~ $FRAME_VALUES ? \@b : undef;
}

sub crc_ok ($bytes) {
    my $f = frame($bytes) or return 0;
    return _frame_crc_ok($f);
}

# The CRC sits in bits 5-20; it is computed over the frame with those bits
# zeroed and a zero byte appended.
sub _frame_crc_ok ($f) {
    my $sent = (($f->[0] & 0x0F) << 12) | ($f->[1] << 4) | ($f->[2] >> 4);
    return _crc16($f->[0] & 0xF0, 0, $f->[2] & 0x0F, @$f[ 3 .. 30 ], 0) == $sent ? 1 : 0;
}

# For a frame (what frame() returns): all zero.
sub is_null ($f) { !grep { $_ } @$f }

# For a frame: 'technical', 'descent', 'drift', 'ascent', or undef for any
# other type.
sub kind ($f) { $KIND{ $f->[0] >> 4 } }

sub _bitstring ($f) { unpack 'B248', pack 'C31', @$f }

sub _signed ($v, $width) {
    return $v >= 1 << ($width - 1) ? $v - (1 << $width) : $v;
}

# ---------------------------------------------------------------- technical

my @TECH = (
    # key, first bit (counted from 1 at the top of the first byte), width, kind, property name
    [descent_start       => 21,  8, 'time',  'Descent start time'],
    [surface_valve       => 29,  7, 'count', 'Surface valve actions'],
    [stab_time           => 36,  8, 'time',  'First stabilisation time'],
    [stab_pressure       => 44,  8, 'bar',   'First stabilisation pressure'],
    [park_descent_valve  => 52,  4, 'count', 'Valve actions, descent to park'],
    [park_descent_pump   => 56,  4, 'count', 'Pump actions, descent to park'],
    [park_reached        => 60,  8, 'time',  'End of descent to park'],
    [drift_repositions   => 68,  4, 'count', 'Repositionings during drift'],
    [ascent_end          => 72,  8, 'time',  'End of ascent'],
    [ascent_pump         => 80,  5, 'count', 'Pump actions in ascent'],
    [descent_messages    => 85,  5, 'count', 'Descent CTD messages sent'],
    [drift_messages      => 90,  5, 'count', 'Drift CTD messages sent'],
    [ascent_messages     => 95,  5, 'count', 'Ascent CTD messages sent'],
    [descent_slices_shallow => 100, 7, 'count', 'Descent slices, shallow zone'],
    [descent_slices_deep => 107, 8, 'count', 'Descent slices, deep zone'],
    [ascent_slices_shallow => 115, 7, 'count', 'Ascent slices, shallow zone'],
    [ascent_slices_deep  => 122, 8, 'count', 'Ascent slices, deep zone'],
    [drift_measurements  => 130, 8, 'count', 'CTD measurements in drift'],
    [clock               => 138, 17, 'clock', 'Float clock'],
    [pressure_offset     => 155, 6, 'offset', 'Surface pressure offset'],
    [internal_pressure   => 161, 3, 'band',  'Internal pressure'],
    [park_descent_max    => 164, 8, 'bar',   'Max pressure, descent to park'],
    [ascent_start        => 172, 8, 'time',  'Ascent start time'],
    [park_band_entries   => 180, 3, 'count', 'Entries into park band'],
    [drift_min_pressure  => 183, 8, 'bar',   'Minimum drift pressure'],
    [drift_max_pressure  => 191, 8, 'bar',   'Maximum drift pressure'],
    [grounded            => 199, 1, 'flag',  'Grounded'],
    [profile_descent_valve => 200, 4, 'count', 'Valve actions, to profile'],
    [profile_descent_pump  => 204, 4, 'count', 'Pump actions, to profile'],
    [profile_max_pressure => 208, 8, 'bar',  'Max pressure before profile'],
    [standby_repositions => 216, 3, 'count', 'Repositionings at stand-by'],
    [battery             => 219, 5, 'volts', 'Battery, pump on at max P'],
    [profile_descent_start => 224, 8, 'time', 'Descent to profile, start'],
    [profile_descent_end => 232, 8, 'time',  'Descent to profile, end'],
    [clock_failure       => 240, 1, 'flag',  'Real-time clock failure'],
    [profile_band_entries => 241, 3, 'count', 'Entries into profile band'],
    [unused              => 244, 5, 'raw',   'Unused bits'],
);

sub technical_fields () { map { { key => $_->[0], first => $_->[1], width => $_->[2], kind => $_->[3], name => $_->[4] } } @TECH }

# One unpack of the bit string cuts out every field.
my @TECH_KEYS = map { $_->[0] } @TECH;
my $TECH_TEMPLATE = do {
    my ($at, @t) = (0);
    for (@TECH) {
        push @t, 'x' . ($_->[1] - 1 - $at) if $_->[1] - 1 > $at;
        push @t, "a$_->[2]";
        $at = $_->[1] - 1 + $_->[2];
    }
    "@t";
};
my $OFFSET_WIDTH = (map { $_->[2] } grep { $_->[3] eq 'offset' } @TECH)[0];

# Raw field values of a technical frame by key; the clock also as hours,
# minutes, seconds and the offset already signed.
sub decode_technical ($f) {
    my %t;
    @t{@TECH_KEYS} = map { oct "0b$_" } unpack $TECH_TEMPLATE, _bitstring($f);
    $t{pressure_offset} = _signed($t{pressure_offset}, $OFFSET_WIDTH);
    @t{qw(clock_h clock_m clock_s)} = ($t{clock} >> 12, ($t{clock} >> 6) & 0x3F, $t{clock} & 0x3F);
    return \%t;
}

# A surface test message: nothing set but the clock and the battery.
sub is_test_message ($t) {
    for my $d (@TECH) {
        next if $d->[0] eq 'clock' || $d->[0] eq 'battery';
        return 0 if $t->{ $d->[0] };
    }
    return 1;
}

sub _tenths_of_hour ($v) {
    my $text = sprintf '%02d:%02d', int($v / 10), ($v % 10) * 6;
    # Values of 240 and up lie past the float's midnight: a corrupt field
    # or a day change, either way worth seeing.
    $text .= ' (past midnight)' if $v >= 240;
    return $text;
}

my @BAND = ('up to 725 mbar', (map { sprintf '%d-%d mbar', 701 + 25 * $_, 725 + 25 * $_ } 1 .. 6), 'above 875 mbar');

# Field kind => the value with its unit, from the raw value and all fields;
# counts and raw values stand as they are.
my %FORMAT_TECH = (
    time   => sub ($v, $) { _tenths_of_hour($v) },
    bar    => sub ($v, $) { ($v * 10) . ' dbar' },
    offset => sub ($v, $) { "$v dbar" },
    flag   => sub ($v, $) { $v ? 'yes' : 'no' },
    band   => sub ($v, $) { "$BAND[$v] (code $v)" },
    volts  => sub ($v, $) { sprintf '%.1f V', 10 - $v / 10 },
    clock  => sub ($, $t) { sprintf '%02d:%02d:%02d', @$t{qw(clock_h clock_m clock_s)} },
);

# [name, value with unit] for every field of a decoded technical message.
# Each field's formatter looked up once: this runs per surfacing.
my @TECH_FORMAT = map { [ $_->[0], $_->[4], $FORMAT_TECH{ $_->[3] } ] } @TECH;

sub technical_properties ($t) {
    my @p;
    for my $d (@TECH_FORMAT) {
        my ($key, $name, $format) = @$d;
        # The float leaves these bits zero; show them only when they are not.
        next if $key eq 'unused' && !$t->{unused};
        push @p, [$name, $format ? $format->($t->{$key}, $t) : $t->{$key}];
    }
    return @p;
}

# ---------------------------------------------------------------- CTD

# Relative coding, counts from the previous counts and the raw value v of
# the field: ascent P - v, T + v - 100, S + v - 25; descent P + v,
# T - (v - 100), S - (v - 25); drift adds v as a signed number of the field's
# width (6, 10 and 8 bits).  Absolute fields are 11, 15 and 15 bits.
my %DIFF_SIGN = (ascent => [-1, 1, 1], descent => [1, -1, -1]);
my $MAX_SAMPLES = 7;

# The samples after the first, each field a flag bit (1: relative) and its
# value; a sample cut short by the end of the frame is none.  Each match
# gives the relative or the absolute value of P, T and S.
my $MORE_SAMPLES = qr/\G(?:1([01]{6})|0([01]{11}))(?:1([01]{10})|0([01]{15}))(?:1([01]{8})|0([01]{15}))/;

# What a CTD message starts with, read from the bytes that hold it: for a
# drift message the day (bits 21-26) and the hour (27-31), for a profile
# message the date (21-29) and the first pressure (30-40).  It tells the
# copies of one message apart from other messages.
sub _ctd_head ($kind, $f) {
    return $kind eq 'drift'
        ? ((($f->[2] & 0x0F) << 2) | ($f->[3] >> 6), ($f->[3] >> 1) & 0x1F)
        : ((($f->[2] & 0x0F) << 5) | ($f->[3] >> 3), (($f->[3] & 0x07) << 8) | $f->[4]);
}

# {kind, date (profiles) or day and hour (drift), first_p, samples => [ [ P,
# T, S, overflow ], ... ]} of a frame, or undef when it is not a CTD message.
sub decode_ctd ($f) {
    my $kind = $KIND{ $f->[0] >> 4 };
    return undef unless $kind && $kind ne 'technical';
    my $bits = _bitstring($f);
    my %m = (kind => $kind);
    my $at;    # where the first sample starts, counting from 0
    if ($kind eq 'drift') {
        @m{qw(day hour)} = _ctd_head($kind, $f);
        $at = 31;
    }
    else {
        ($m{date}) = _ctd_head($kind, $f);
        $at = 29;
    }
    my ($p, $t, $s) = (oct('0b' . substr $bits, $at, 11), oct('0b' . substr $bits, $at + 11, 15),
                       oct('0b' . substr $bits, $at + 26, 15));
    $m{first_p} = $p;
    # Zero padding reads as samples whose counts are all absolute and zero:
    # those at the end are dropped.  An absolute P of 2047 may be an overflow.
    my @samples = ([ $p, ($t - 2000) / 1000, ($s + 10000) / 1000, $p == 2047 ? 1 : 0 ]);
    my @padding = (!($p || $t || $s));
    my @v = substr($bits, $at + 41) =~ /$MORE_SAMPLES/g;
    splice @v, 6 * ($MAX_SAMPLES - 1) if @v > 6 * ($MAX_SAMPLES - 1);
    my $sign = $DIFF_SIGN{$kind};    # undef for drift
    my ($sp, $st, $ss) = $sign ? @$sign : ();
    while (my ($rp, $ap, $rt, $ct, $rs, $cs) = splice @v, 0, 6) {
        if ($sign) {
            $p = defined $rp ? $p + $sp * oct("0b$rp")         : oct "0b$ap";
            $t = defined $rt ? $t + $st * (oct("0b$rt") - 100) : oct "0b$ct";
            $s = defined $rs ? $s + $ss * (oct("0b$rs") - 25)  : oct "0b$cs";
        }
        else {
            if (defined $rp) { my $d = oct "0b$rp"; $p += $d >= 32  ? $d - 64   : $d } else { $p = oct "0b$ap" }
            if (defined $rt) { my $d = oct "0b$rt"; $t += $d >= 512 ? $d - 1024 : $d } else { $t = oct "0b$ct" }
            if (defined $rs) { my $d = oct "0b$rs"; $s += $d >= 128 ? $d - 256  : $d } else { $s = oct "0b$cs" }
        }
        # Counts are integers, so these are the values rounded to 3 decimals.
        push @samples, [ $p, ($t - 2000) / 1000, ($s + 10000) / 1000, !defined $rp && $p == 2047 ? 1 : 0 ];
        push @padding, !(defined $rp || defined $rt || defined $rs || $p || $t || $s);
    }
    while (@padding && pop @padding) { pop @samples }
    $m{samples} = \@samples;
    return \%m;
}

# ---------------------------------------------------------------- surfacing

# Bits that may change between transmissions of one technical message: the
# CRC, the float clock and the unused tail.
my $TECH_MASK = do {
    my $m = '1' x 248;
    substr($m, $_->[0] - 1, $_->[1]) = '0' x $_->[1] for [5, 16], [138, 17], [244, 5];
    $m;
};

my $TECH_MASK_BYTES = pack 'B248', $TECH_MASK;

# Identity of a message: copies with the same key are one message.
sub _key ($kind, $f) {
    if ($kind eq 'technical') {
        return unpack 'H*', pack('C31', @$f) &. $TECH_MASK_BYTES;
    }
    return join ':', _ctd_head($kind, $f);
}

# Most copies first; ties go to the one received first.
sub _by_copies ($h) {
    return sort { $h->{$b}{copies} <=> $h->{$a}{copies} || $h->{$a}{first} <=> $h->{$b}{first} } keys %$h;
}

# What one byte string is: verdict, label, hex, kind, and for a good frame
# the frame, the key of the message it is a copy of and its variant (the
# frame's hex digits: a 32-byte copy is the same variant as its 31-byte twin).
#
# The listing reader's bytes ($from_listing) are 31 or 32 integers from 0 to
# 255, as the driver promises: their frame is taken without frame()'s check
# of every value.  On the benchmark's 2 MB PROVOR listings that check costs
# a decoder run 11% more instructions (typical shape) and 17% more (harsh).
# Both ways give the same result (provor_surfacing.t holds them to it).
sub _judge ($bytes, $from_listing) {
    my $hex = Tolvane::Bytes::hex_of(ref $bytes eq 'ARRAY' ? $bytes : []);
    my $f = $from_listing ? (@$bytes == 31 ? $bytes : [ @$bytes[ 1 .. 31 ] ]) : frame($bytes);
    $f or return { hex => $hex, verdict => 'unreadable', label => '-' };
    return { hex => $hex, verdict => 'null', label => 'null' } if is_null($f);
    my $kind = kind($f) or return { hex => $hex, verdict => 'unknown type', label => 'type ' . ($f->[0] >> 4) };
    # The type nibble of a bad frame is only a guess.
    return { hex => $hex, verdict => 'bad CRC', label => "$kind?", kind => $kind } unless _frame_crc_ok($f);
    return { hex => $hex, verdict => 'good', label => $kind, kind => $kind, frame => $f, key => _key($kind, $f),
             variant => unpack('H*', pack 'C31', @$f) };
}

# A listing repeats each message many times: each byte string is judged
# once, and its copies share that verdict and their variant.  Returns the
# judgement of each message, in order, and the distinct ones in the order
# they came.
sub _judge_copies ($messages) {
    my (%seen, @judged, @distinct);
    for my $m (@$messages) {
        # The listing reader's copies (those with their hex) count 1 or more.
        my ($sig, $n) = ($m->{hex}, $m->{copies});
        unless (defined $sig) {
            $n = 1 unless $n && $n =~ /^\d+$/ && $n > 0;
            $sig = ref $m->{bytes} eq 'ARRAY' ? join ',', map { $_ // '' } @{ $m->{bytes} } : '';
        }
        my $c = $seen{$sig} //= do {
            my $new = _judge($m->{bytes}, defined $m->{hex});
            @$new{qw(first messages copies)} = (scalar @judged, 0, 0);
            push @distinct, $new;
            $new;
        };
        $c->{messages}++;
        $c->{copies} += $n;
        push @judged, $c;
    }
    return (\@judged, \@distinct);
}

# Copies by verdict and kind, once for each byte string, and the good ones
# grouped into messages (by key) and their variants.
sub _tally ($distinct) {
    my %t = (copies => {}, bad => {}, groups => {}, map { $_ => 0 }
             qw(null unknown null_copies unknown_copies unusable good_frames));
    for my $c (@$distinct) {
        my ($kind, $n, $first, $verdict) = @$c{qw(kind copies first verdict)};
        if    ($verdict eq 'unreadable')   { $t{unusable} += $c->{messages} }
        elsif ($verdict eq 'null')         { $t{null} += $c->{messages}; $t{null_copies} += $n }
        elsif ($verdict eq 'unknown type') { $t{unknown} += $c->{messages}; $t{unknown_copies} += $n }
        elsif ($verdict eq 'bad CRC')      { $t{copies}{$kind} += $n; $t{bad}{$kind} += $n }
        else {
            $t{copies}{$kind} += $n;
            $t{good_frames}++;
            $c->{group} = $t{groups}{$kind}{ $c->{key} } //= { copies => 0, first => $first, variants => {} };
            $c->{group}{copies} += $n;
            $c->{copy_of} = $c->{group}{variants}{ $c->{variant} } //= { copies => 0, first => $first, frame => $c->{frame} };
            $c->{copy_of}{copies} += $n;
        }
    }
    return \%t;
}

# One copy per message, the variant received most often; returns the
# messages of each kind.
sub _choose ($groups) {
    my %chosen;
    for my $kind (keys %$groups) {
        for my $g (values %{ $groups->{$kind} }) {
            my ($best, @others) = _by_copies($g->{variants});
            $g->{chosen} = $g->{variants}{$best};
            $g->{chosen}{verdict} = 'good';
            $g->{variants}{$_}{verdict} = 'good, not used' for @others;
            push @{ $chosen{$kind} }, $g;
        }
    }
    return \%chosen;
}

# The technical message: the one received most often; any other that
# passes the CRC is shown but not used.
sub _technical ($messages) {
    my @tech = sort { $b->{copies} <=> $a->{copies} || $a->{first} <=> $b->{first} } @$messages;
    return undef unless @tech;
    for my $i (0 .. $#tech) {
        $tech[$i]{label} = $i ? 'technical ' . ($i + 1) : 'technical';
        next unless $i;
        $_->{verdict} = 'good, not used' for values %{ $tech[$i]{variants} };
    }
    return decode_technical($tech[0]{chosen}{frame});
}

# The CTD messages of each kind, decoded and in time order, each labelled
# with its place.
sub _ctd_messages ($chosen) {
    my %decoded;
    for my $kind (qw(descent drift ascent)) {
        my @ms = map { { group => $_, ctd => decode_ctd($_->{chosen}{frame}) } } @{ $chosen->{$kind} // [] };
        @ms = $kind eq 'drift'
            ? _drift_order(@ms)
            : sort { $a->{ctd}{date} <=> $b->{ctd}{date}
                     || ($kind eq 'ascent' ? $b->{ctd}{first_p} <=> $a->{ctd}{first_p} : $a->{ctd}{first_p} <=> $b->{ctd}{first_p}) } @ms;
        $ms[$_]{group}{label} = "$kind " . ($_ + 1) for 0 .. $#ms;
        $decoded{$kind} = \@ms;
    }
    return \%decoded;
}

# "Message Counts": by type, against what the technical message announces.
sub _counts ($s, $tally, $chosen, $tech, $test) {
    my @counts;
    my %expected = $tech ? (technical => 1, descent => $tech->{descent_messages},
                            drift => $tech->{drift_messages}, ascent => $tech->{ascent_messages})
                 : (technical => 1);
    my %received = map { $_ => scalar @{ $chosen->{$_} // [] } } @KINDS;
    my ($copies, $bad) = @$tally{qw(copies bad)};

    if (!@{ $s->{messages} // [] }) {
        push @counts, 'No message in this surfacing';
    }
    elsif (!$tally->{good_frames}) {
        push @counts, 'No message passes the PROVOR CRC check';
        push @counts, $s->{other_type}->() if $s->{other_type};
    }
    push @counts, sprintf '%-10s %8s %8s %6s %7s', 'Type', 'Expected', 'Received', 'Copies', 'Bad CRC';
    for my $kind (@KINDS) {
        push @counts, sprintf '%-10s %8s %8d %6d %7d', $kind, $expected{$kind} // '?',
            $received{$kind}, $copies->{$kind} // 0, $bad->{$kind} // 0;
    }
    my @missing;
    for my $kind (@KINDS) {
        next unless defined $expected{$kind};
        my $short = $expected{$kind} - $received{$kind};
        push @missing, "$kind $short of $expected{$kind}" if $short > 0;
    }
    push @counts, 'Missing: ' . (@missing ? join(', ', @missing) : 'none');
    push @counts, 'Expected descent, drift and ascent counts unknown: no technical message' unless $tech;
    for my $kind (qw(descent drift ascent)) {
        next unless $tech && $received{$kind} > $expected{$kind};
        push @counts, "More $kind messages than the technical message announces: $received{$kind} of $expected{$kind}";
    }
    push @counts, "Technical messages that differ: $received{technical}; the one received most often is used"
        if $received{technical} > 1;
    push @counts, 'The technical message is a surface test message' if $test;
    push @counts, "Unknown frames: $tally->{unknown}" . _copies_note(@$tally{qw(unknown unknown_copies)});
    push @counts, "Null frames: $tally->{null}" . _copies_note(@$tally{qw(null null_copies)});
    my $unreadable = ($s->{unreadable} // 0) + $tally->{unusable};
    push @counts, "Unreadable messages: $unreadable" if $unreadable;
    return @counts;
}

# The numbers of messages, for the JSON file: those the technical message
# announces (itself among them), how many of each kind arrived, up to that.
# Without it, the CTD messages that arrived are the least the float sent.
sub _message_counts ($chosen, $tech) {
    my %expected = $tech ? (technical => 1, descent => $tech->{descent_messages},
                            drift => $tech->{drift_messages}, ascent => $tech->{ascent_messages})
                 : (technical => 1, map { $_ => scalar @{ $chosen->{$_} // [] } } qw(descent drift ascent));
    my %mc = (expected => 0, received => 0, good => 0, repaired => 0, missing => 0);
    for my $kind (@KINDS) {
        my $received = scalar @{ $chosen->{$kind} // [] };
        my $got = $received < $expected{$kind} ? $received : $expected{$kind};
        $mc{expected} += $expected{$kind};
        $mc{received} += $got;
        $mc{good}     += $got;
    }
    $mc{missing} = $mc{expected} - $mc{received};
    return \%mc;
}

# The profiles, deepest first, the drift samples, and the sample counts;
# returns the profiles, the property pairs, the data-file lines, the line
# on possible overflows (or none) and the drift samples as a profile of
# their own, a time series, for the JSON file.
sub _profiles ($decoded) {
    my (@profiles, @overflow, @extra);
    for my $kind (qw(ascent descent)) {
        my @samples = map { @{ $_->{ctd}{samples} } } @{ $decoded->{$kind} };
        my $o = grep { $_->[3] } @samples;
        push @overflow, _plural($o, "$kind sample") if $o;
        next unless @samples;
        # A pressure that may have overflowed is probably bad (3): a flag the
        # quality tests start from.
        push @profiles, { label => $kind, samples => [ map { [ @$_[ 0 .. 2 ], $_->[3] ? 3 : () ] }
                                                       sort { $b->[0] <=> $a->[0] } @samples ] };
    }
    my @drift = map { my $c = $_->{ctd}; my $n = 0; map { [$c->{day}, $c->{hour}, $n++, $_] } @{ $c->{samples} } } @{ $decoded->{drift} };
    my $o = grep { $_->[3][3] } @drift;
    push @overflow, _plural($o, 'drift sample') if $o;
    $_->[3] = [ @{ $_->[3] }[ 0 .. 2 ], $_->[3][3] ? 3 : () ] for @drift;
    my %n = (ascent => 0, descent => 0, drift => scalar @drift);
    $n{ $_->{label} } = @{ $_->{samples} } for @profiles;
    my @props = (['Ascent profile samples', $n{ascent}], ['Descent profile samples', $n{descent}], ['Drift samples', $n{drift}]);
    my $overflow = @overflow ? 'Possible pressure overflow (2047 dbar): ' . join(', ', @overflow) : undef;
    push @extra, $overflow if $overflow;
    if (@drift) {
        push @extra, '' if @extra;
        # Samples after the first of a message follow at the drift sampling
        # period, which the messages do not carry: N counts them.
        push @extra, 'Drift samples (day modulo 64, hour of the message\'s first sample, N: place in the message)',
            'DAY HOUR N PRES TEMP PSAL',
            map { sprintf '%d %d %d %.1f %.3f %.3f', @$_[0 .. 2], @{ $_->[3] }[ 0 .. 2 ] } @drift;
    }
    my $drift = @drift ? [ { label => 'drift', time_series => 1, samples => [ map { $_->[3] } @drift ] } ] : [];
    return (\@profiles, \@props, \@extra, $overflow, $drift);
}

sub decode_surfacing ($class, $s) {
    my ($judged, $distinct) = _judge_copies($s->{messages} // []);
    my $tally = _tally($distinct);
    my $chosen = _choose($tally->{groups});
    my $tech = _technical($chosen->{technical} // []);
    my $test = $tech && is_test_message($tech);
    my $decoded = _ctd_messages($chosen);

    my @counts = _counts($s, $tally, $chosen, $tech, $test);
    my @props = (['Float type', $FLOAT_TYPE]);
    if ($tech) {
        push @props, ['Technical message', 'surface test message'] if $test;
        push @props, technical_properties($tech);
    }
    else {
        push @props, ['Technical message', 'not received'];
    }
    my ($profiles, $sample_props, $extra, $overflow, $drift) = _profiles($decoded);
    push @props, @$sample_props;
    push @counts, $overflow if $overflow;

    # For the data file, each byte string with the verdict and label of its
    # variant, which all its copies share.
    for my $c (@$distinct) {
        my $v = $c->{copy_of} or next;
        @$c{qw(verdict label)} = ($v->{verdict}, $c->{group}{label} // $c->{label});
    }

    my $msgs = $s->{messages} // [];
    my $first = @$msgs ? $msgs->[0]{time_text} : $s->{passes} && $s->{passes}[0] ? $s->{passes}[0]{time_text} : undef;
    return {
        counts     => \@counts,
        properties => \@props,
        variants   => $judged,
        profiles   => $profiles,
        extra_data => $extra,
        message_counts => _message_counts($chosen, $tech),
        extra_profiles => $drift,
        title      => { profile => undef, float => $FLOAT_TYPE,
                        date => defined $first ? substr($first, 0, 16) : undef },
    };
}

sub _plural ($n, $what) { "$n $what" . ($n == 1 ? '' : 's') }

# Copies are worth a word only when the compression count made them more.
sub _copies_note ($n, $c) { $c > $n ? " ($c copies)" : '' }

# Drift messages in time order. Days count modulo 64: when they straddle
# the wrap, the small day numbers come after the large ones.
sub _drift_order (@ms) {
    my @days = map { $_->{ctd}{day} } @ms;
    my ($lo, $hi) = (sort { $a <=> $b } @days)[0, -1];
    my $wrap = @ms && $hi - $lo > 32;
    my $t = sub ($m) { my $c = $m->{ctd}; (($wrap && $c->{day} < 32) ? $c->{day} + 64 : $c->{day}) * 24 + $c->{hour} };
    # An hour past 23 can tie with the next day's early hours: the one
    # received first comes first, whatever order a hash gave them.
    return sort { $t->($a) <=> $t->($b) || $a->{group}{first} <=> $b->{group}{first} } @ms;
}

1;

__END__

=head1 NAME

Tolvane::Provor - PROVOR CTS3 "SBE STANDARD" Argos messages

=head1 FUNCTIONS

C<frame(\@bytes)> is the 31-byte frame of a message of 31 bytes, or of 32
whose first byte is dropped, or undef.  The other functions take such a
frame, as the decoder does.

C<crc_ok(\@bytes)> is true for a message whose frame's 16-bit CRC checks.
An all-zero frame passes; C<is_null($frame)> tells it apart.
C<kind($frame)> gives 'technical', 'descent', 'drift' or 'ascent', or undef
for any other message type.

C<decode_technical($frame)> returns the raw fields by key (the clock also
as C<clock_h>, C<clock_m>, C<clock_s>, the pressure offset signed);
C<technical_properties($t)> turns them into [name, value with unit] pairs,
and C<technical_fields()> lists the layout.  C<is_test_message($t)> spots
the surface test message.

C<decode_ctd($frame)> returns C<{ kind, date | day, hour, first_p,
samples =E<gt> [ [ p, t, s, overflow ], ... ] }> with the zero padding
dropped, or undef for a frame that is no CTD message.

C<< Tolvane::Provor->decode_surfacing($surfacing) >> is the plug-in entry
that L<Tolvane::Decoder> calls; it returns the counts, properties, copies,
profiles (ascent, then descent, deepest first) and the drift samples as
data-file lines.

The tests' L<Tolvane::Provor::Encoder> (decoders/t/lib) builds frames and
listings from field values.

=cut
