package Tolvane::Workers;

# Work in shares, each in a process of its own: a listing's floats are
# independent, and an operator waits for the whole run.  The processes are
# forked, so they share the parent's compiled code and parsed listing, and
# they stay in its process group, so that stopping the run stops them all.

use v5.36;

# At most eight, leaving a desktop's other work the rest: beyond that the
# gain was small (a day of 30 floats, 68 ms at eight, 63 at twelve).
my $MOST = 8;

# How many processes a run may use: TOLVANE_DECODER_JOBS when it is a
# positive number, else the processors this process may run on, as the
# scheduler and a container's CPU quota allow.
sub jobs () {
    my $set = $ENV{TOLVANE_DECODER_JOBS};
    return 0 + $set if defined $set && $set =~ /^\s*[1-9]\d*\s*\z/;
    my $n = _allowed_processors() // 1;
    if (open my $fh, '<', '/sys/fs/cgroup/cpu.max') {
        my ($quota, $period) = split ' ', <$fh> // '';
        $n = int(($quota + $period - 1) / $period)
            if defined $period && $quota =~ /^\d+\z/ && $period =~ /^[1-9]\d*\z/ && $quota < $n * $period;
    }
    return $n < 1 ? 1 : $n > $MOST ? $MOST : $n;
}

sub _allowed_processors () {
    open my $fh, '<', '/proc/self/status' or return undef;
    while (my $line = <$fh>) {
        next unless $line =~ /^Cpus_allowed_list:\s*(\S+)/;
        my $n = 0;
        for (split /,/, $1) { $n += ($2 // $1) - $1 + 1 if /^(\d+)(?:-(\d+))?\z/ }
        return $n || undef;
    }
    return undef;
}

# Runs $work->($share) for each share, the first in this process and each
# other in a child, and returns their results in the shares' order: a list
# of lists of strings (or undef).  A share that dies makes this die with the
# first failing share's error (a string, or a hash of strings), once every
# child has ended.  Where fork fails, the share is done here.
sub in_shares ($work, @shares) { agreed(undef, undef, $work, @shares) }

# As in_shares, with a word first: each process runs $prepare->($share),
# which returns strings, and hands them to this process, which passes them,
# a list for each share in order, to $agree.  When $agree returns a list of
# orders for each share ([ [ strings ], ... ]), each process runs
# $work->($share, @its_orders), and their results come back as from
# in_shares; when it returns false, no $work runs and this returns nothing.
# (What $prepare keeps for $work stays in the process that made it.)
sub agreed ($prepare, $agree, $work, @shares) {
    local $SIG{PIPE} = 'IGNORE';    # a child that is gone is reported, not fatal here
    my @children;
    if (@shares > 1) {
        # What this process has buffered would otherwise be written again by each child.
        select((select(STDOUT), $| = 1)[0]);
        for my $i (1 .. $#shares) {
            my $share = $shares[$i];
            my ($from, $to, $reply_in, $reply_out);
            my $pid = pipe($from, $to) && pipe($reply_in, $reply_out) ? fork : undef;
            unless (defined $pid) { push @children, { share => $share, index => $i }; next }
            unless ($pid) {
                close $from;
                close $reply_out;
                close $_->{from}, close $_->{reply} for grep { $_->{pid} } @children;
                _child($to, $reply_in, $prepare, $work, $share);
            }
            close $to;
            close $reply_in;
            binmode $_ for $from, $reply_out;
            push @children, { pid => $pid, from => $from, reply => $reply_out };
        }
    }
    my (@results, $error, $orders);
    if ($prepare) {
        my @facts = ([ eval { $prepare->($shares[0]) } ]);
        $error = $@ if $@;
        for my $c (@children) {
            my ($kind, @v) = $c->{pid} ? _read($c->{from}) : ('R', eval { $prepare->($c->{share}) });
            $kind = 'E', @v = ($@) if !$c->{pid} && $@;
            if ($kind eq 'X') { waitpid $c->{pid}, 0; $kind = 'E'; @v = (_ended($?)); delete $c->{pid} }
            $error //= $kind eq 'E' ? $v[0] : undef;
            push @facts, \@v;
        }
        $orders = !defined $error && $agree->(@facts);
        for my $i (1 .. $#shares) {
            my $c = $children[ $i - 1 ];
            next unless $c->{pid};
            print { $c->{reply} } pack('N/a*', $orders ? 'R' . _pack(@{ $orders->[$i] }) : 'S');
            close $c->{reply};
        }
        unless ($orders) {
            waitpid $_->{pid}, 0 for grep { $_->{pid} } @children;
            die $error if defined $error;
            return ();
        }
    }
    else {
        close $_->{reply} for grep { $_->{pid} } @children;
    }
    my @own = eval { $work->($shares[0], @{ $orders->[0] }) };
    if ($@) { $error = $@ } else { push @results, \@own }
    # Every child's message first, in order, and only then their ends: a
    # child's exit, which frees what it holds, then overlaps the others'.
    $_->{message} = [ _read($_->{from}) ] for grep { $_->{pid} } @children;
    for my $c (@children) {
        my ($result, $e);
        if ($c->{pid}) { ($result, $e) = _result($c) }
        elsif (!defined $error) {
            my @r = eval { $work->($c->{share}, @{ $orders->[ $c->{index} ] }) };
            ($result, $e) = $@ ? (undef, $@) : (\@r);
        }
        $error //= $e;
        push @results, $result unless defined $error;
    }
    die $error if defined $error;
    return @results;
}

# A child's messages as they go up the pipe: "R" and the values, or "E" and
# the error, "S" and a string or "H" and a hash's keys and values; each
# value "-" when undef, else "+", its length and itself; each message after
# its length.
sub _child ($to, $reply, $prepare, $work, $share) {
    binmode $to;
    select((select($to), $| = 1)[0]);    # each message goes at once
    my $send = sub (@r) {
        my $m = !$@ ? 'R' . _pack(@r) : ref $@ eq 'HASH' ? 'EH' . _pack(%{ $@ }) : 'ES' . _pack("$@");
        print {$to} pack('N/a*', $m);
        $@ = '';
    };
    my @orders;
    if ($prepare) {
        $send->(eval { $prepare->($share) });
        binmode $reply;
        (my $word, @orders) = _read($reply);
        exit 0 unless $word eq 'R';
    }
    close $reply;
    $send->(eval { $work->($share, @orders) });
    close $to;
    exit 0;
}

sub _pack (@values) {
    return join '', map {
        if (defined) { my $v = $_; utf8::encode($v); '+' . pack('N/a*', $v) } else { '-' }
    } @values;
}

sub _unpack ($bytes) {
    my @values;
    for (my $at = 0; $at < length $bytes;) {
        if (substr($bytes, $at++, 1) eq '-') { push @values, undef; next }
        my $n = unpack 'N', substr($bytes, $at, 4);
        my $v = substr($bytes, $at + 4, $n);
        utf8::decode($v);
        push @values, $v;
        $at += 4 + $n;
    }
    return @values;
}

# One message: its kind and values, or "X" at the end of the pipe.
sub _read ($fh) {
    my $n = _read_exactly($fh, 4) // return ('X');
    my $m = _read_exactly($fh, unpack 'N', $n) // return ('X');
    my $kind = substr($m, 0, 1, '');
    return ('R', _unpack($m)) if $kind eq 'R';
    return ('E', substr($m, 0, 1, '') eq 'H' ? { _unpack($m) } : (_unpack($m))[0]) if $kind eq 'E';
    return ($kind);
}

sub _read_exactly ($fh, $n) {
    my $buf = '';
    while (length $buf < $n) {
        my $got = read $fh, $buf, $n - length $buf, length $buf;
        return undef unless $got;
    }
    return $buf;
}

sub _result ($c) {
    waitpid $c->{pid}, 0;
    my $status = $?;
    my ($kind, @v) = @{ $c->{message} };
    return (\@v) if $kind eq 'R';
    return (undef, $v[0]) if $kind eq 'E';
    return (undef, _ended($status));
}

sub _ended ($status) {
    return $status & 127 ? sprintf("a worker process was ended by signal %d\n", $status & 127)
                         : sprintf("a worker process ended with status %d and no result\n", $status >> 8);
}

1;
