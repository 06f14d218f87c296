package Tolvane::Health;

# What a surfacing says about the float's health, put first: after a
# plug-in has decoded a surfacing, its properties are checked against the
# limits table, its profiles get Argo quality flags, its fixes and clock are
# checked, and values that no float of the chosen type sends are marked as
# implausible.  When the messages look like another float type's, the
# result says which (suggested).

use v5.36;
use Tolvane::Limits;
use Tolvane::Qc;
use Tolvane::Listing ();
# Tolvane::Apex is loaded where an APEX surfacing is checked: a PROVOR run
# needs none of it.

# Property name => [ limit key, plausibility key, phrase with the value ].
my %APEX_PROPERTY = (
    'Quiescent voltage at park end' => [ 'quiescent_voltage', 'plausible_voltage', 'quiescent voltage %s at park end' ],
    'Quiescent battery voltage'     => [ 'quiescent_voltage', 'plausible_voltage', 'quiescent battery voltage %s' ],
    'Voltage during CTD sample'     => [ 'load_voltage', 'plausible_voltage', 'voltage %s during the CTD sample' ],
    'Voltage at pump start'         => [ 'load_voltage', 'plausible_voltage', 'voltage %s at pump start' ],
    'Air-pump voltage'              => [ 'load_voltage', 'plausible_voltage', 'air-pump voltage %s' ],
    'Quiescent current at park end' => [ 'quiescent_current', 'plausible_current', 'quiescent current %s at park end' ],
    'Current during CTD sample'     => [ 'ctd_current', 'plausible_current', 'current %s during the CTD sample' ],
    'Current at pump start'         => [ 'pump_current', 'plausible_load_current', 'current %s at pump start' ],
    'Air-pump current'              => [ 'air_pump_current', 'plausible_load_current', 'air-pump current %s' ],
    'Vacuum at park end'            => [ 'vacuum', 'plausible_vacuum', 'vacuum %s at park end' ],
    'Vacuum'                        => [ 'vacuum', 'plausible_vacuum', 'vacuum %s' ],
    'Surface pressure'              => [ 'surface_pressure', 'plausible_surface_pressure', 'surface pressure %s' ],
    'Surface piston position'       => [ 'piston_position', undef, 'surface piston position %s' ],
    'Park-end piston position'      => [ 'piston_position', undef, 'park-end piston position %s' ],
    'Deep-descent piston position'  => [ 'piston_position', undef, 'deep-descent piston position %s' ],
    'Pump time'                     => [ 'pump_time', 'plausible_pump_time', 'pump time %s' ],
    'TPI'                           => [ 'tpi', 'plausible_tpi', 'TPI %s' ],
);

my %PROVOR_PROPERTY = (
    'Battery, pump on at max P'      => [ 'battery_voltage', undef, 'battery voltage %s with the pump on at maximum pressure' ],
    'Surface pressure offset'        => [ 'surface_pressure', undef, 'surface pressure offset %s' ],
    'Surface valve actions'          => [ 'surface_valve_actions', undef, '%s valve actions at the surface' ],
    'Valve actions, descent to park' => [ 'valve_actions', undef, '%s valve actions in the descent to park' ],
    'Pump actions, descent to park'  => [ 'pump_actions', undef, '%s pump actions in the descent to park' ],
    'Valve actions, to profile'      => [ 'valve_actions', undef, '%s valve actions in the descent to profile depth' ],
    'Pump actions, to profile'       => [ 'pump_actions', undef, '%s pump actions in the descent to profile depth' ],
    'Pump actions in ascent'         => [ 'ascent_pump_actions', undef, '%s pump actions in the ascent' ],
    map({ $_ => [ 'time_of_day', undef, lc($_) . ' %s' ] }
        'Descent start time', 'First stabilisation time', 'End of descent to park', 'End of ascent',
        'Ascent start time', 'Descent to profile, start', 'Descent to profile, end'),
);

# Firmware dates of test message 1 that belong to one layout.
my %FIRMWARE_OF = (map({ $_ => 'APEX V1' } qw(062608 071807 082807 021208)),
                   map({ $_ => 'APEX V2' } qw(061810 071412)));

my %PROPERTY_OF = ('APEX V1' => \%APEX_PROPERTY, 'APEX V2' => \%APEX_PROPERTY,
                   'PROVOR SBE STANDARD' => \%PROVOR_PROPERTY);

# "14.9 V" => (14.9, 'V', '14.9 V'); "12" => (12, '', '12'); "22:54 (past
# midnight)" => (22.9, 'h', '22:54'); undef for a text that is no value.
sub _value ($text) {
    return () unless defined $text;
    return ($1 + $2 / 60, 'h', "$1:$2") if $text =~ /^(\d\d):(\d\d)(?:\s|\z)/;
    return ($1, $2 // '', $2 ? "$1 $2" : $1) if $text =~ /^(-?\d+(?:\.\d+)?)(?: (V|mA|inHg|dbar|counts|s|min))?(?: \(|\z)/;
    return ();
}

sub _unit_fits ($rule, $unit) {
    return 1 if $rule->{unit} eq $unit;
    return $unit eq '' && ($rule->{unit} eq 'count' || $rule->{unit} eq '-');
}

sub _sentence ($phrase, $shown, $rule) {
    my $s = sprintf($phrase, $shown) . ' ' . Tolvane::Limits::breach_words($rule);
    $s .= ": $rule->{meaning}" if length $rule->{meaning};
    return $s;
}

# Checks a list of [ name, value text ] against the plausibility limits of
# a float type: the implausible ones, each { index, sentence }.
sub implausible ($limits, $caption, $props) {
    my $map = $PROPERTY_OF{$caption} or return ();
    my (@bad, %value);
    for my $i (0 .. $#$props) {
        my ($name, $text) = @{ $props->[$i] };
        my $m = $map->{$name} or next;
        # The piston positions are needed whole; the others only bounded.
        next unless $m->[1] || $name =~ /^(?:Surface|Park-end) piston position$/;
        my ($v, $unit, $shown) = _value($text) or next;
        $value{$name} = $v;
        next unless $m->[1];    # no bound on what a float can send
        my $rule = Tolvane::Limits::broken($limits, $caption, $m->[1], $v) or next;
        next unless _unit_fits($rule, $unit);
        push @bad, { index => $i, sentence => _sentence($m->[2], $shown, $rule) };
    }
    if (defined $value{'Surface piston position'} && defined $value{'Park-end piston position'}) {
        my $d = $value{'Surface piston position'} - $value{'Park-end piston position'};
        if (my $rule = Tolvane::Limits::broken($limits, $caption, 'plausible_piston_order', $d)) {
            my ($i) = grep { $props->[$_][0] eq 'Surface piston position' } 0 .. $#$props;
            push @bad, { index => $i, sentence => _sentence('surface piston position less park-end position, %s,',
                                                            "$d counts", $rule) };
        }
    }
    return @bad;
}

# The good copy of APEX message 1 received most often, or undef.
sub _apex_message1 ($messages) {
    require Tolvane::Apex;
    my (%copies, %bytes);
    for my $m (@$messages) {
        my $b = $m->{bytes};
        next unless ref $b eq 'ARRAY' && @$b >= 31 && $b->[1] == 1;
        my $k = $m->{hex} // join ',', @$b;
        next unless exists $bytes{$k} || Tolvane::Apex::crc_ok($b);
        $bytes{$k} = $b;
        $copies{$k} += $m->{copies} // 1;
    }
    my ($best) = sort { $copies{$b} <=> $copies{$a} || $a cmp $b } keys %copies;
    return $best ? $bytes{$best} : undef;
}

# Which APEX layout message 1 fits: (caption, reason) or () when it does
# not tell them apart.  $current: the layout decoded, or undef.
sub _apex_layout ($limits, $messages, $current) {
    my $m1 = _apex_message1($messages) or return ();    # Tolvane::Apex is loaded from here on
    if (Tolvane::Apex::is_test_message1($m1)) {
        my $fw = sprintf '%02X%02X%02X', @$m1[3 .. 5];
        my $fits = $FIRMWARE_OF{$fw};
        # A data message 1 whose float ID spells the date is told by its values.
        my %good = map { ref $_->{bytes} eq 'ARRAY' && Tolvane::Apex::crc_ok($_->{bytes}) ? ($_->{bytes}[1] => 1) : () } @$messages;
        if (Tolvane::Apex::is_test_transmission($fits && $fits =~ /V2/ ? 'V2' : 'V1', $m1, keys %good)) {
            return () unless $fits;
            return ($fits, "test message firmware $fw is an $fits firmware");
        }
    }
    my %bad = map { my $c = $_; ($c => [ implausible($limits, $c,
        [ Tolvane::Apex::message1_properties($c =~ /V1/ ? 'V1' : 'V2', $m1) ]) ]) } 'APEX V1', 'APEX V2';
    my ($n1, $n2) = map { scalar @{ $bad{$_} } } 'APEX V1', 'APEX V2';
    return () if $n1 == $n2;
    my ($better, $worse) = $n1 < $n2 ? ('APEX V1', 'APEX V2') : ('APEX V2', 'APEX V1');
    my ($nb, $nw) = map { scalar @{ $bad{$_} } } $better, $worse;
    # Clearly: at least two more implausible values, and more than twice as many.
    return () if defined $current && ($nw - $nb < 2 || $nw <= 2 * $nb);
    my $why = "message 1 has $nb implausible value" . ($nb == 1 ? '' : 's') . " as $better, $nw as $worse";
    return ($better, $why);
}

sub _epoch ($text) {
    return undef unless defined $text && $text =~ /^(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d)/;
    return Tolvane::Listing::epoch($1, $2);
}

sub _fmt_time ($t) { Tolvane::Listing::time_text_of($t) . ' UTC' }

sub _plural ($n, $what) { "$n $what" . ($n == 1 ? '' : 's') }

# Great-circle distance in metres (haversine, on a sphere of the Earth's mean radius).
sub _distance ($from, $to) {
    my $rad = 3.14159265358979 / 180;
    my ($la1, $la2) = ($from->{lat} * $rad, $to->{lat} * $rad);
    my $dlat = $la2 - $la1;
    my $dlon = ($to->{lon} - $from->{lon}) * $rad;
    my $h = sin($dlat / 2) ** 2 + cos($la1) * cos($la2) * sin($dlon / 2) ** 2;
    $h = 1 if $h > 1;
    return 2 * 6371000 * atan2(sqrt($h), sqrt(1 - $h));
}

# The Argo tests of the fixes.  Each fix gets its flag in {qc}: 4 for an
# impossible date, and for the worse fix of a pair that no float could have
# swum between, else 1.  The worse is the one that the fix after them does
# not bear out, else the one of the less accurate location class, else the
# later; each fix is measured from the last one kept, and again from the one
# before when that is the one flagged, so that one stray fix costs only
# itself.  A position that no place has was left out where it was read; it
# is said here.
my %CLASS_RANK = (G => 7, 3 => 6, 2 => 5, 1 => 4, 0 => 3, A => 2, B => 1, Z => 0);

sub _fix_warnings ($limits, $caption, $passes) {
    my (%same, @fix, @w);
    for my $p (sort { ($a->{time} // 0) <=> ($b->{time} // 0) } @$passes) {
        if (!defined $p->{lat} || !defined $p->{lon}) {
            next unless $p->{bad_position};
            $p->{qc} = 4;
            push @w, 'the pass ' . (defined $p->{time_text} ? "of $p->{time_text} UTC" : 'of unknown time')
                   . " gave a position that no place has (latitude $p->{bad_position}[0], longitude $p->{bad_position}[1]):"
                   . ' flagged 4 and left out of the fixes';
            next;
        }
        $p->{qc} = 1;
        # A pass delivered twice is one fix, flagged once.
        next if push(@{ $same{ join ',', $p->{time} // '', $p->{lat}, $p->{lon} } }, $p) > 1;
        push @fix, $p;
        my $when = defined $p->{time_text} ? "of $p->{time_text} UTC" : 'of unknown time';
        push @w, "the fix $when is class Z: Argos could not validate its position" if ($p->{class} // '') eq 'Z';
        next unless defined $p->{time_text};
        my $why = Tolvane::Listing::impossible_time($p->{time}) or next;
        $p->{qc} = 4;
        push @w, "the fix $when has $why: flagged 4";
    }
    # The speed between two fixes and the rule it breaks, if any.
    my $breach = sub ($from, $to) {
        my $d = _distance($from, $to);
        return if $d < 1;
        my $dt = $to->{time} - $from->{time};
        my $speed = $dt > 0 ? $d / $dt : 9e99;
        my $rule = Tolvane::Limits::broken($limits, $caption, 'fix_speed', $speed) or return;
        return { d => $d, dt => $dt, speed => $speed, rule => $rule };
    };
    my @dated = grep { defined $_->{time} && $_->{qc} == 1 } @fix;
    my @kept;
    FIX: for my $i (0 .. $#dated) {
        my ($to, $next) = @dated[ $i, $i + 1 ];
        while (my $from = $kept[-1]) {
            my $b = $breach->($from, $to) or last;
            my ($worse, $why);
            my ($from_on, $to_on) = $next ? (!$breach->($from, $next), !$breach->($to, $next)) : (0, 0);
            my ($rank_from, $rank_to) = map { $CLASS_RANK{ $_->{class} // '' } // -1 } $from, $to;
            if ($from_on != $to_on) { ($worse, $why) = ($from_on ? $to : $from, 'which the fix after them does not bear out') }
            elsif ($rank_from != $rank_to) { ($worse, $why) = ($rank_from < $rank_to ? $from : $to, 'the less accurate') }
            # Of two fixes at one time neither is the later.
            else { ($worse, $why) = ($to, $b->{dt} > 0 ? 'the later' : 'the second in the listing') }
            $worse->{qc} = 4;
            # Two fixes of one time are told apart by their places.
            my $name = $b->{dt} > 0 ? sub ($f) { ($f->{time_text} // '?') . ' UTC' }
                     : sub ($f) { sprintf '%s UTC at %.3f, %.3f', $f->{time_text} // '?', $f->{lat}, $f->{lon} };
            push @w, sprintf('the fix of %s is %.1f km from the one of %s: the float would have %s, which %s: %s; flagged 4: the one of %s, %s',
                $name->($to), $b->{d} / 1000, $name->($from),
                $b->{dt} > 0 ? sprintf('moved at %s m/s', _above($b->{speed}, $b->{rule}{value})) : 'been in two places at once',
                $b->{dt} > 0 ? Tolvane::Limits::breach_words($b->{rule}) : 'no speed explains', $b->{rule}{meaning},
                $name->($worse), $why);
            next FIX if $worse == $to;
            pop @kept;
        }
        push @kept, $to;
    }
    for my $copies (values %same) { $_->{qc} = $copies->[0]{qc} for @$copies }
    return @w;
}

# A value above a limit to two decimals, rounded up where rounding would
# make it read as the limit itself.
sub _above ($x, $limit) {
    my $shown = sprintf '%.2f', $x;
    return $shown if $shown > $limit;
    my $h = int($x * 100);
    return sprintf '%.2f', ($h < $x * 100 ? $h + 1 : $h) / 100;
}

# The property values by name, the first of each.
sub _props_by_name ($props) {
    my %p;
    $p{ $_->[0] } //= $_->[1] for @$props;
    return \%p;
}

sub _missing_warning ($caption, $result, $p) {
    my ($line) = grep { /^Missing: / && !/^Missing: none$/ } @{ $result->{counts} };
    return () unless $line;
    (my $what = $line) =~ s/^Missing: //;
    my $lost;
    if ($caption =~ /^APEX/) {
        $lost = 0;
        $lost += $_->{lost} for map { @{ $_->{breaks} // [] } } @{ $result->{profiles} };
        my @n = split /, /, $what;
        $what = (@n > 1 ? 'messages ' : 'message ') . $what;
        # Without message 1 the profile's length is unknown: nothing of it is decoded.
        return "$what missing: without message 1 the profile is not decoded" if $n[0] eq '1';
    }
    else {
        my @items = split /, /, $what;
        my @ctd = grep { !/^technical / } @items;
        my @w;
        push @w, 'the technical message is missing: the float\'s engineering values and how many CTD messages it sent are unknown'
            if @ctd < @items;
        return @w unless @ctd;
        $what = join ', ', @ctd;
        # What the technical message counts in slices, less what arrived.
        for my $kind ('ascent', 'descent') {
            my ($sh, $dp, $got) = map { (_value($_))[0] } $p->{"\u$kind slices, shallow zone"},
                $p->{"\u$kind slices, deep zone"}, $p->{"\u$kind profile samples"};
            next unless defined $sh && defined $dp && defined $got && $sh + $dp > 0;
            $lost += $sh + $dp > $got ? $sh + $dp - $got : 0;
        }
        # Drift messages carry no profile: what they cost is the drift
        # measurements the technical message counts, less what arrived.
        my $drift_lost;
        if (grep { /^drift / } @ctd) {
            my ($made, $got) = map { (_value($_))[0] } $p->{'CTD measurements in drift'}, $p->{'Drift samples'};
            $drift_lost = $made - $got if defined $made && defined $got && $made > $got;
        }
        my @cost = (!defined $lost && $drift_lost && !grep { !/^drift / } @ctd) ? () : _cost($lost);
        push @cost, _plural($drift_lost, 'drift sample') . ' lost' if $drift_lost;
        return (@w, "CTD messages missing ($what): " . join(', ', @cost));
    }
    return "$what missing: " . _cost($lost);
}

sub _cost ($lost) {
    return !defined $lost ? 'the samples they carried are lost'
         : $lost ? _plural($lost, 'profile sample') . ' lost'
         : 'no profile sample lost';
}

sub _profile_depth_warning ($limits, $caption, $result, $p) {
    my ($prof) = grep { ($_->{label} // '') eq 'ascent' } @{ $result->{profiles} };
    return () unless $prof && @{ $prof->{samples} };
    my ($deepest) = sort { $b <=> $a } grep { defined } map { $_->[0] } @{ $prof->{samples} };
    return () unless defined $deepest;
    my @ref = $caption =~ /^APEX/
        ? ([ 'park mean pressure', $p->{'Park mean pressure'} ], [ 'profile-start pressure', $p->{'Profile-start sample'} ])
        : ([ 'maximum pressure before the profile', $p->{'Max pressure before profile'} ]);
    my ($name, $ref);
    for (@ref) {
        my ($v) = ($_->[1] // '') =~ /^(-?\d+(?:\.\d+)?) dbar/;
        ($name, $ref) = ($_->[0], $v) if defined $v && (!defined $ref || $v > $ref);
    }
    return () unless $ref && $ref > 0;
    my $ratio = Tolvane::Limits::decimal($deepest / $ref);
    my $rule = Tolvane::Limits::broken($limits, $caption, 'profile_depth', $ratio) or return ();
    # Rounded down, so that a ratio below the limit never reads as the limit.
    return sprintf('the deepest profile sample, %.1f dbar, is %.2f of the %s %.1f dbar, below %s: %s',
                   $deepest, int(Tolvane::Limits::decimal($ratio * 100)) / 100, $name, $ref, $rule->{value}, $rule->{meaning});
}

# What the float itself reports as gone wrong: the trouble bits of an APEX
# status word, a PROVOR's grounding and clock failure.
sub _reported_warnings ($caption, $p) {
    if ($caption =~ /^APEX/) {
        my ($word) = ($p->{Status} // '') =~ /^0x([0-9A-F]{4})\b/ or return ();
        require Tolvane::Apex;
        my @t = Tolvane::Apex::status_troubles(hex $word, $caption =~ /V1/ ? 'V1' : 'V2');
        return @t ? 'the float reports in its status word: ' . join(', ', @t) : ();
    }
    return ((($p->{Grounded} // '') eq 'yes' ? 'the float reports that it was grounded: it touched the seabed in this cycle' : ()),
            (($p->{'Real-time clock failure'} // '') eq 'yes'
                 ? 'the float reports a failure of its real-time clock: the times it gives may be wrong' : ()));
}

# A profile that the cycle was to make and that holds no sample, or no
# value of a variable in any sample; and the codes by which the CTD said
# that it had no value.
sub _empty_profile_warnings ($caption, $result, $p) {
    my ($prof) = grep { ($_->{label} // '') eq 'ascent' } @{ $result->{profiles} };
    my @samples = $prof ? @{ $prof->{samples} } : ();
    my %reported = %{ $prof && $prof->{reported} // {} };
    my @codes = map { "$_ " . _plural($reported{$_}, 'time') } sort keys %reported;
    my $codes = @codes ? ' (the CTD reported ' . join(', ', @codes) . ')' : '';
    if (!@samples) {
        if ($caption =~ /^APEX/) {
            my ($len) = _value($p->{'Profile samples'});
            my ($gaps) = ($p->{'Profile samples decoded'} // '') =~ /^0(?:, \d+ in missing messages)?, (\d+) gaps?$/;
            return 'message 1 announces no profile sample (LEN 0) in a deep-profile cycle: the float made no profile'
                if defined $len && $len == 0 && ($p->{Status} // '') =~ /\bdeep profile\b/;
            return ($len == 1 ? "the profile's one sample is" : "every one of the profile's $len samples is")
                . ' empty (all its values missing): the CTD sent none'
                if defined $len && $gaps && $gaps == $len;
        }
        else {
            my ($sent) = _value($p->{'Ascent CTD messages sent'});
            return 'the float sent no ascent CTD message: it made no ascent profile' if defined $sent && $sent == 0;
        }
        return ();
    }
    my @none = map { my $v = $_->[0]; (grep { defined $_->[$v] } @samples) ? () : $_->[1] }
        [ 0, 'pressure' ], [ 1, 'temperature' ], [ 2, 'salinity' ];
    return sprintf("the ascent profile's %s %s no %s%s: the CTD may have failed", _plural(scalar @samples, 'sample'),
                   @samples == 1 ? 'holds' : 'hold', join(', no ', @none), $codes) if @none;
    return @codes ? 'the CTD reported values it could not give in the ascent profile: ' . join(', ', @codes) : ();
}

sub _clock_warning ($limits, $caption, $surfacing, $result, $p) {
    my ($offset, $what);
    if ($caption =~ /^APEX/) {
        my $epoch = _epoch($p->{'Down-time end (EPOCH)'});
        my ($tinit) = _value($p->{'Telemetry start (TINIT)'});
        my $first = $surfacing->{messages}[0] && _epoch($surfacing->{messages}[0]{time_text});
        return () unless defined $epoch && defined $tinit && defined $first;
        my $start = $epoch + 60 * $tinit;
        $offset = abs($first - $start) / 3600;
        $what = sprintf 'telemetry start by the float\'s clock, %s, and the first Argos message, %s UTC, are %.1f h apart,',
            _fmt_time($start), $surfacing->{messages}[0]{time_text}, $offset;
    }
    else {
        my $clock = $p->{'Float clock'};
        return () unless defined $clock && $clock =~ /^(\d\d):(\d\d):(\d\d)$/;
        my $sec = $1 * 3600 + $2 * 60 + $3;
        # The first copy of the technical message whose clock is shown.
        my ($vars, $msgs) = ($result->{variants}, $surfacing->{messages});
        return () unless $vars;
        my $i;
        for (0 .. $#$vars) {
            next unless ($vars->[$_]{label} // '') eq 'technical' && ($vars->[$_]{verdict} // '') eq 'good';
            $i = $_;
            last;
        }
        return () unless defined $i;
        my $t = _epoch($msgs->[$i]{time_text});
        return () unless defined $t;
        my $d = ($sec - $t % 86400) % 86400;
        $d = 86400 - $d if $d > 43200;
        $offset = $d / 3600;
        $what = sprintf 'the float clock, %s, and the Argos time of its technical message, %s UTC, are %.1f h apart,',
            $clock, $msgs->[$i]{time_text}, $offset;
    }
    my $rule = Tolvane::Limits::broken($limits, $caption, 'clock_offset', $offset) or return ();
    return "$what which " . Tolvane::Limits::breach_words($rule) . ": $rule->{meaning}";
}

my %FLAG_WORD = (3 => 'probably bad', 4 => 'bad');
my $MAX_SAMPLE_LINES = 10;

sub _qc_warnings ($limits, $caption, $result) {
    my @w;
    for my $prof (@{ $result->{profiles} }, @{ ref $result->{extra_profiles} eq 'ARRAY' ? $result->{extra_profiles} : [] }) {
        next unless ref $prof->{samples} eq 'ARRAY';
        my ($flagged, $stuck) = Tolvane::Qc::flag_profile($prof->{samples}, $limits, $caption,
                                                          time_series => $prof->{time_series});
        my $label = $prof->{label} // 'profile';
        my %fmt = (PRES => [ '%.1f dbar', 0 ], TEMP => [ '%.3f degC', 1 ], PSAL => [ '%.3f PSU', 2 ]);
        for my $s (@$stuck) {
            push @w, sprintf("every %s of the %s profile is $fmt{$s->{var}}[0] (%s): flagged 4 (bad) by the stuck value test, the sensor may be stuck",
                             $s->{var}, $label, $s->{value}, _plural($s->{count}, 'sample'));
        }
        my %by_sample;
        push @{ $by_sample{ $_->{index} } }, $_ for @$flagged;
        my @idx = sort { $a <=> $b } keys %by_sample;
        for my $i (@idx[ 0 .. ($#idx < $MAX_SAMPLE_LINES - 1 ? $#idx : $MAX_SAMPLE_LINES - 1) ]) {
            my $smp = $prof->{samples}[$i];
            # One clause for the values one test flagged alike, with why.
            my (@groups, %group);
            for my $f (@{ $by_sample{$i} }) {
                my $g = $group{"$f->{flag} $f->{test} $f->{why}"} //= do { push @groups, my $new = { %$f, vars => [] }; $new };
                push @{ $g->{vars} }, sprintf("$f->{var} $fmt{ $f->{var} }[0]", $smp->[ $fmt{ $f->{var} }[1] ]);
            }
            push @w, sprintf('%s sample %d (%s): %s', $label, $i + 1,
                             defined $smp->[0] ? sprintf('%.1f dbar', $smp->[0]) : 'pressure missing',
                             join('; ', map { sprintf '%s flagged %d (%s) by the %s: %s', join(', ', @{ $_->{vars} }),
                                                  $_->{flag}, $FLAG_WORD{ $_->{flag} }, $_->{test}, $_->{why} } @groups));
        }
        push @w, sprintf(@idx - $MAX_SAMPLE_LINES == 1 ? '%s more %s sample is flagged 3 or 4: its flags are in the %s'
                                                        : '%s more %s samples are flagged 3 or 4: their flags are in the %s',
                         @idx - $MAX_SAMPLE_LINES, $label, $prof->{time_series} ? 'JSON file' : 'data file')
            if @idx > $MAX_SAMPLE_LINES;
    }
    return @w;
}

# The float type that the result's other-type line names, or the APEX
# layout that message 1 fits.
sub _other_type ($limits, $surfacing, $result) {
    my ($line) = grep { /^These look like .+ messages/ } @{ $result->{counts} };
    return () unless $line;
    return ('PROVOR SBE STANDARD', undef) if $line =~ /^These look like PROVOR/;
    return () unless $line =~ /^These look like APEX/;
    my ($fits, $why) = _apex_layout($limits, $surfacing->{messages}, undef);
    return ($fits, $why) if $fits;
    return ('APEX V1', 'message 1 does not tell APEX V1 from APEX V2: try both');
}

# Checks one decoded surfacing; changes $result in place: warnings at the
# top of its properties, implausible values marked, quality flags on its
# samples, and $result->{suggested} when another float type fits better.
sub check ($caption, $surfacing, $result, $limits = Tolvane::Limits::load()) {
    my $props = $result->{properties};
    my @w = @{ $limits->{problems} };

    my $p = _props_by_name($props);
    my $prelude = ($p->{'Float state'} // '') =~ /^prelude/;
    if ($prelude || ($p->{'Technical message'} // '') eq 'surface test message') {
        push @w, 'this is a test transmission: the float is in its prelude and has not begun profiling';
    }

    # Implausible values are no facts: marked, and warned about once.
    my @bad = implausible($limits, $caption, $props);
    my %bad_index = map { $_->{index} => 1 } @bad;
    $props->[$_][1] .= ' (implausible)' for sort keys %bad_index;
    my ($fits, $why);
    # Only two or more implausible values, or a firmware date, can tell the
    # layouts apart clearly.
    if ($caption =~ /^APEX/ && (@bad >= 2 || $prelude)) {
        ($fits, $why) = _apex_layout($limits, $surfacing->{messages}, $caption);
        undef $fits if $fits && $fits eq $caption;
    }
    if ($fits) {
        push @{ $result->{counts} }, "These look like $fits messages: $why";
        $result->{suggested} = $fits;
        # Read with the wrong layout, what message 1 says is no fact,
        # however plausible: each field the layouts read differently.
        if (my $m1 = _apex_message1($surfacing->{messages})) {
            my %mine = map { $_->[0] => $_->[1] } Tolvane::Apex::message1_properties($caption =~ /V1/ ? 'V1' : 'V2', $m1);
            my %theirs = map { $_->[0] => $_->[1] } Tolvane::Apex::message1_properties($fits =~ /V1/ ? 'V1' : 'V2', $m1);
            for my $i (0 .. $#$props) {
                my $name = $props->[$i][0];
                next if $bad_index{$i} || !exists $mine{$name} || ($theirs{$name} // '') eq $mine{$name};
                $props->[$i][1] .= ' (implausible)';
                $bad_index{$i} = 1;
            }
        }
    }
    elsif (my ($other, $other_why) = _other_type($limits, $surfacing, $result)) {
        $result->{suggested} = $other;
        push @{ $result->{counts} }, "These look like $other messages: $other_why" if $other_why;
    }
    if (@bad) {
        my @shown = map { $_->{sentence} } @bad[ 0 .. ($#bad < 1 ? $#bad : 1) ];
        push @w, sprintf('%s implausible for %s (%s%s): %s', @bad == 1 ? '1 value is' : scalar(@bad) . ' values are',
            $caption, join('; ', @shown), @bad > 2 ? sprintf('; and %d more', @bad - 2) : '',
            $fits ? "these look like $fits messages" : 'the message may be corrupt or of another float type');
    }

    # Engineering values against their normal ranges.
    # With the wrong layout, no engineering value means anything.
    my $map = $fits ? {} : $PROPERTY_OF{$caption} // {};
    my %value;
    for my $i (0 .. $#$props) {
        my ($name, $text) = @{ $props->[$i] };
        my $m = $map->{$name} or next;
        my ($v, $unit, $shown) = _value($text) or next;
        $value{$name} = $v;
        next if $bad_index{$i};
        my $rule = Tolvane::Limits::broken($limits, $caption, $m->[0], $v) or next;
        push @w, _sentence($m->[2], $shown, $rule) if _unit_fits($rule, $unit);
    }
    if ($caption =~ /^APEX/ && !@bad && !$fits) {
        my @load = grep { defined } map { $value{$_} } 'Voltage during CTD sample', 'Voltage at pump start', 'Air-pump voltage';
        my $rest = $value{'Quiescent voltage at park end'};
        if (defined $rest && @load) {
            my ($low) = sort { $a <=> $b } @load;
            my $drop = sprintf '%.1f', $rest - $low;
            my $rule = Tolvane::Limits::broken($limits, $caption, 'voltage_drop', $drop);
            push @w, _sentence('the battery voltage drops %s from rest to its lowest under load', "$drop V", $rule) if $rule;
        }
    }
    if (my ($band, $code) = ($p->{'Internal pressure'} // '') =~ /^(.*) \(code (\d)\)$/) {
        my $rule = Tolvane::Limits::broken($limits, $caption, 'internal_pressure_code', $code);
        push @w, _sentence("internal pressure code %s ($band)", $code, $rule) if $rule;
    }
    # A test transmission reports nothing of a cycle and makes no profile.
    my $test = $prelude || ($p->{'Technical message'} // '') eq 'surface test message';
    push @w, _reported_warnings($caption, $p), _empty_profile_warnings($caption, $result, $p) unless @bad || $fits || $test;
    push @w, _profile_depth_warning($limits, $caption, $result, $p) unless @bad;
    # Messages of another type leave no message of this one to miss.
    push @w, _missing_warning($caption, $result, $p)
        unless $result->{suggested} || grep { /^No (?:APEX )?message (?:passes|in this)/ } @{ $result->{counts} };
    push @w, _qc_warnings($limits, $caption, $result);
    push @w, _fix_warnings($limits, $caption, $surfacing->{passes} // []);
    push @w, _clock_warning($limits, $caption, $surfacing, $result, $p) unless @bad;

    unshift @$props, map { [ 'Warning', $_ ] } @w;
    return $result;
}

1;

__END__

=head1 NAME

Tolvane::Health - warnings, implausible values and quality flags of a surfacing

=head1 DESCRIPTION

C<check($caption, $surfacing, $result)> runs after a plug-in's
C<decode_surfacing>.  It puts a C<[ 'Warning', sentence ]> property at the
top for each value past its limit (L<Tolvane::Limits>), each missing
message, test transmission, doubtful fix or clock, and each sample that
the Argo tests (L<Tolvane::Qc>) flag 3 or 4; it appends " (implausible)"
to values no float of the type sends; and it sets C<suggested> to the float
type that the messages fit better, with a "These look like ..." line in
the counts.

=cut
