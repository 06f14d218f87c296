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

subtest 'a word first: the work runs only when all agree' => sub {
    my $dir = File::Temp::tempdir(CLEANUP => 1);
    my %kept;
    my $prepare = sub ($s) { $kept{$s} = "kept $s"; die "share 2 cannot\n" if $s eq 'fails 2'; ($s, "of $$") };
    my $work = sub ($s, @orders) { open my $fh, '>', "$dir/worked-$s" or die; close $fh; ($kept{$s}, @orders) };
    my @seen;
    my $agree = sub (@facts) { @seen = @facts; $facts[0][0] eq 'a0' ? [ map { [ "do $_->[0]", 'x' x 100_000 ] } @facts ] : undef };
    my @r = Tolvane::Workers::agreed($prepare, $agree, $work, 'a0', 'a1', 'a2');
    is_deeply [ map { "@$_[0, 1]" } @r ], [ 'kept a0 do a0', 'kept a1 do a1', 'kept a2 do a2' ],
        'agreed: each share with what its process kept and its orders';
    ok !grep({ length $_->[2] != 100_000 } @r), 'orders longer than a pipe holds';
    is_deeply [ map { $_->[0] } @seen ], [ 'a0', 'a1', 'a2' ], 'the words in order';
    my %pids = map { $_->[1] => 1 } @seen;
    is scalar(keys %pids), 3, 'each from its own process';
    @r = Tolvane::Workers::agreed($prepare, $agree, $work, 'b0', 'b1', 'b2');
    is_deeply \@r, [], 'not agreed: nothing';
    ok !glob("$dir/worked-b*"), 'and no work ran';
    is eval { Tolvane::Workers::agreed($prepare, $agree, $work, 'a0', 'a1', 'fails 2'); 1 }, undef, 'a word that fails';
    is $@, "share 2 cannot\n", 'says why';
    ok !-e "$dir/worked-fails 2", 'and no work ran';
    my $killed = sub ($s) { kill 'KILL', $$ if $s eq 'killed'; ($s) };
    is eval { Tolvane::Workers::agreed($killed, $agree, $work, 'a0', 'killed', 'a2'); 1 }, undef, 'a process killed before its word';
    is $@, "a worker process was ended by signal 9\n", 'says so';
};

subtest 'without fork every share is done here, after a word' => sub {
    my $dir = File::Temp::tempdir(CLEANUP => 1);
    open my $script, '>', "$dir/nofork.pl" or die;
    print {$script} <<'PERL';
BEGIN { *CORE::GLOBAL::fork = sub { undef } }
use v5.36;
use Tolvane::Workers;
my %kept;
my @r = Tolvane::Workers::agreed(sub ($s) { $kept{$s} = "kept $s"; ($s) },
                                 sub (@facts) { print join(',', map { $_->[0] } @facts), "\n"; [ map { [$_] } 0 .. 3 ] },
                                 sub ($s, $order) { ("$kept{$s}/$order", $$) }, 0 .. 3);
print join(',', map { "$_->[0] in " . ($_->[1] == $$ ? 'this' : 'another') } @r), "\n";
PERL
    close $script;
    open my $run, '-|', $^X, "-I$FindBin::Bin/../lib", "$dir/nofork.pl" or die;
    my $out = do { local $/; <$run> };
    close $run;
    is $out, "0,1,2,3\nkept 0/0 in this,kept 1/1 in this,kept 2/2 in this,kept 3/3 in this\n", 'in order, each with what it kept';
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
