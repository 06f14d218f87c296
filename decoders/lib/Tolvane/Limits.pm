package Tolvane::Limits;

# The limits of the health checks and quality flags: one table, a text file
# beside the decoders, which a user's copy in the working directory amends.

use v5.36;

our $USER_FILE = 'tolvane-limits.txt';

# Beside the decoder scripts: lib/Tolvane/Limits.pm is two levels down,
# and the scripts put their own lib, links followed, into @INC.  (Cwd and
# File::Basename would cost a small run a tenth of its time.)
sub default_file () {
    state $file = (__FILE__ =~ s{[^/]*/[^/]*/[^/]*\z}{}r || './') . 'limits.txt';
}

# Each bound's comparison, written once: given the limit, a test that is
# true when "value OP limit" holds.
# (The tests take @_ unchecked: a fifth faster than with a signature.)
my %TEST = (
    '>=' => sub ($limit) { sub { $_[0] >= $limit } },
    '>'  => sub ($limit) { sub { $_[0] > $limit } },
    '<=' => sub ($limit) { sub { $_[0] <= $limit } },
    '<'  => sub ($limit) { sub { $_[0] < $limit } },
);
my %OP = map { $_ => 1 } '=', keys %TEST;

# Parses one file's text: ( { "TYPE KEY OP" => rule }, [ problems ] ).
# A rule: { type, key, op, value, unit, meaning, source, where }.
sub parse ($text, $name) {
    my (%rules, @problems);
    my $n = 0;
    for my $line (split /\r?\n/, $text) {
        $n++;
        next if $line =~ /^\s*(?:#|\z)/;
        my ($type, $key, $op, $value, $unit, $rest) = split ' ', $line, 6;
        unless (defined $unit && $type =~ /^(?:ALL|APEX|APEX-V1|APEX-V2|PROVOR)\z/ && $key =~ /^\w+\z/
                && $OP{$op} && $value =~ /^-?(?:\d+\.?\d*|\.\d+)\z/) {
            push @problems, "$name line $n is not a limit (TYPE KEY OP VALUE UNIT MEANING | SOURCE)";
            next;
        }
        # Trimmed by two anchored patterns: one alternation under /g tries
        # every position of the line.
        my ($meaning, $source) = map { s/^\s+//r =~ s/\s+\z//r } split /\|/, $rest // '', 2;
        $rules{"$type $key $op"} = { type => $type, key => $key, op => $op, value => $value, unit => $unit,
            meaning => $meaning // '', source => $source // '', where => "$name line $n" };
    }
    return (\%rules, \@problems);
}

sub _read ($path) {
    open my $fh, '<:raw', $path or return undef;
    local $/;
    return scalar <$fh>;
}

my %CACHE;

# The limits in force: the defaults, amended by the user's copy in the
# working directory.  { rules => { "TYPE KEY OP" => rule }, problems => [ lines ] }.
sub load (%opt) {
    my $default = $opt{default} // default_file();
    my $user = $opt{user} // $USER_FILE;
    # Read once a run: a decoder run is short.
    my $cache_key = join "\0", $default, $user;
    return $CACHE{$cache_key} //= do {
        my (%rules, @problems);
        my $text = _read($default);
        if (defined $text) {
            my ($r, $p) = parse($text, $default);
            %rules = %$r;
            push @problems, @$p;
        }
        else {
            push @problems, "$default cannot be read: no health check is made";
        }
        if (-e $user) {
            my $mine = _read($user);
            if (defined $mine) {
                my ($r, $p) = parse($mine, $user);
                @rules{ keys %$r } = values %$r;
                push @problems, @$p;
            }
            else { push @problems, "$user cannot be read: the defaults are used" }
        }
        { rules => \%rules, problems => \@problems };
    };
}

# The types whose lines apply to a float type, most particular first.
sub _chain ($caption) {
    return ('APEX-V1', 'APEX', 'ALL') if $caption eq 'APEX V1';
    return ('APEX-V2', 'APEX', 'ALL') if $caption eq 'APEX V2';
    return ('PROVOR', 'ALL') if $caption =~ /^PROVOR/;
    return ('ALL');
}

# The rules of $key for a float type: one per operator, the most
# particular type's.
sub rules ($limits, $caption, $key) {
    return @{ $limits->{resolved}{$caption}{$key} //= [ _rules($limits, $caption, $key) ] };
}

sub _rules ($limits, $caption, $key) {
    my %by_op;
    for my $type (reverse _chain($caption)) {
        for my $op (keys %OP) {
            my $r = $limits->{rules}{"$type $key $op"} or next;
            $by_op{$op} = $r;
        }
    }
    return map { $by_op{$_} } sort keys %by_op;
}

# A setting's value (a rule with the operator "="), or $default.
sub setting ($limits, $caption, $key, $default = undef) {
    my ($r) = grep { $_->{op} eq '=' } rules($limits, $caption, $key);
    return $r ? $r->{value} : $default;
}

# The first rule of $key that $value breaks, or undef.
sub broken ($limits, $caption, $key, $value) {
    return defined $value ? checker($limits, $caption, $key)->($value) : undef;
}

# The open interval inside which every rule of $key holds: ($lo, $hi),
# infinite where no rule bounds it.  A check that runs per sample asks the
# rules only for values outside it.
sub open_interval ($limits, $caption, $key) {
    return @{ $limits->{intervals}{$caption}{$key} //= do {
        my ($lo, $hi) = (-9**9**9, 9**9**9);
        for my $r (rules($limits, $caption, $key)) {
            $lo = $r->{value} if $r->{op} =~ /^>/ && $r->{value} > $lo;
            $hi = $r->{value} if $r->{op} =~ /^</ && $r->{value} < $hi;
        }
        [ $lo, $hi ];
    } };
}

# broken() for one float type and key, as a function of the value, made
# once: for checks that run per sample.
sub checker ($limits, $caption, $key) {
    return $limits->{checkers}{$caption}{$key} //= _checker($limits, $caption, $key);
}

sub _checker ($limits, $caption, $key) {
    my @tests = map { [ $_, $TEST{ $_->{op} }->($_->{value}) ] } grep { $_->{op} ne '=' } rules($limits, $caption, $key);
    return sub ($value) {
        $_->[1]->($value) or return $_->[0] for @tests;
        return undef;
    };
}

# A value worked out from decimal figures (a spike's test value, a ratio
# of two pressures) as those figures make it, for a test at a limit: the
# binary arithmetic leaves a trace that would push a value exactly at the
# limit past it (8.002 - 2.002 is 6.000000000000001).
sub decimal ($x) { 0 + sprintf '%.9f', $x }

# "is below 10.0 V", for a value that breaks $rule.
my %BREACH = ('>=' => 'is below', '>' => 'is not above', '<=' => 'is above', '<' => 'is not below');

sub breach_words ($rule) {
    my $unit = $rule->{unit} eq '-' ? '' : " $rule->{unit}";
    return "$BREACH{ $rule->{op} } $rule->{value}$unit";
}

1;

__END__

=head1 NAME

Tolvane::Limits - the limits of the health checks, from a text file

=head1 DESCRIPTION

C<load()> reads F<limits.txt> beside the decoder scripts and then
F<tolvane-limits.txt> in the working directory, whose lines replace those
with the same type, key and operator.  Each line is
C<TYPE KEY OP VALUE UNIT MEANING | SOURCE>; lines that are not are listed
in C<problems>.  C<rules>, C<broken> and C<setting> look limits up for a
float type ("APEX V1", "APEX V2", "PROVOR SBE STANDARD").

=cut
