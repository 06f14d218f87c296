package Tolvane::OtherType;

# A word for the operator who picked the wrong float type: whether the
# messages that fail one decoder's check pass another's.

use v5.36;

# One line naming $name when at least half of the messages that are not
# all zero (a null frame passes the PROVOR check) pass $module's crc_ok;
# nothing otherwise, or when $module cannot be loaded. Half, because an
# 8-bit CRC passes one random message in 256.
sub hint ($messages, $module, $name) {
    (my $file = "$module.pm") =~ s{::}{/}g;
    return () unless @$messages && eval { require $file; 1 };
    my $crc_ok = $module->can('crc_ok') or return ();
    my ($readable, $pass) = (0, 0);
    for my $m (@$messages) {
        next unless ref $m->{bytes} eq 'ARRAY' && grep { $_ } @{ $m->{bytes} };
        $readable++;
        $pass++ if eval { $crc_ok->($m->{bytes}) };
    }
    return $pass && 2 * $pass >= $readable
        ? ("These look like $name messages ($pass of $readable pass the $name check)")
        : ();
}

1;
