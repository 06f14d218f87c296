use v5.36;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/../lib";
use File::Temp ();
use Tolvane::Workers;

# Each share's result comes back as the share made it, in the shares' order.
subtest 'results in order, values whole' => sub {
    my $wide = "caf\x{e9} \x{2103}";
    my $latin = "\xe9t\xe9";
    my @r = Tolvane::Workers::in_shares(sub ($s) { ("share $s->[0] in $$", undef, $wide, $latin, '', 'x' x 200_000) },
                                        map { [$_] } 0 .. 4);
    is scalar @r, 5, 'five results';
    is_deeply [ map { ($_->[0] =~ /^share (\d)/)[0] } @r ], [ 0 .. 4 ], 'in order';
    my %pids = map { ($_->[0] =~ /in (\d+)/)[0] => 1 } @r;
    is scalar(keys %pids), 5, 'each in a process of its own';
    is $r[0][0], "share 0 in $$", 'the first here';
    for my $i (1 .. 4) {
        ok !defined $r[$i][1], "undef stays undef ($i)";
        is $r[$i][2], $wide, "characters beyond Latin-1 ($i)";
        is $r[$i][3], $latin, "Latin-1 text ($i)";
        is $r[$i][4], '', "empty text ($i)";
        is length $r[$i][5], 200_000, "more than a pipe holds ($i)";
    }
    is_deeply [ Tolvane::Workers::in_shares(sub ($s) { scalar @$s }, [ 1, 2 ]) ], [ [2] ], 'one share: no child';
};

subtest 'the first failing share says why, once all have ended' => sub {
    my $dir = File::Temp::tempdir(CLEANUP => 1);
    my $work = sub ($s) {
        my ($i, $how) = @$s;
        select undef, undef, undef, 0.2 if $i == 3;    # the last ends after the failures
        open my $fh, '>', "$dir/ended-$i" or die;
        close $fh;
        die "share $i failed\n" if $how eq 'dies';
        die { write => "cannot write $i.svg\n" } if $how eq 'hash';
        kill 'KILL', $$ if $how eq 'killed';
        return "share $i";
    };
    my @cases = (
        [ 'a child dies',             [ 'ok', 'dies', 'ok', 'ok' ],     "share 1 failed\n" ],
        [ 'the first of two failures', [ 'ok', 'ok', 'hash', 'dies' ],   { write => "cannot write 2.svg\n" } ],
        [ 'this process fails first', [ 'dies', 'dies', 'ok', 'ok' ],   "share 0 failed\n" ],
        [ 'a child is killed',        [ 'ok', 'killed', 'dies', 'ok' ], "a worker process was ended by signal 9\n" ],
    );
    for my $c (@cases) {
        my ($name, $hows, $want) = @$c;
        unlink glob "$dir/ended-*";
        my @r = eval { Tolvane::Workers::in_shares($work, map { [ $_, $hows->[$_] ] } 0 .. 3) };
        is_deeply $@, $want, $name;
        ok -e "$dir/ended-3", "$name: the slowest share had ended";
    }
};

subtest 'how many processes' => sub {
    local $ENV{TOLVANE_DECODER_JOBS};
    my $own = Tolvane::Workers::jobs();
    ok $own >= 1 && $own <= 8, "from the machine: $own";
    for ([ '3', 3 ], [ ' 12 ', 12 ], [ '0', $own ], [ 'two', $own ], [ '-1', $own ], [ '', $own ]) {
        $ENV{TOLVANE_DECODER_JOBS} = $_->[0];
        is Tolvane::Workers::jobs(), $_->[1], "TOLVANE_DECODER_JOBS='$_->[0]'";
    }
};

done_testing;
