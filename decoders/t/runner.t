use v5.36;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/../lib", "$FindBin::Bin/lib";
use Tolvane::Runner;
use Tolvane::TestKit qw(run_script scratch_dir slurp);

is_deeply [ Tolvane::Runner::viewer_command('linux') ],   [ 'xdg-open' ];
is_deeply [ Tolvane::Runner::viewer_command('darwin') ],  [ 'open' ];
is_deeply [ Tolvane::Runner::viewer_command('MSWin32') ], [ 'cmd', '/c', 'start', '' ];

SKIP: {
    skip 'the fake viewer is a shell script', 1 if $^O eq 'MSWin32' || $^O eq 'darwin';
    subtest 'runner.pl hands the file to the viewer as one argument' => sub {
        my $dir = scratch_dir();
        mkdir "$dir/bin";
        open my $fh, '>', "$dir/bin/xdg-open" or die;
        print {$fh} qq{#!/bin/sh\nprintf '%s|' "\$#" "\$@" > "$dir/viewer-args"\nexit \${FAKE_STATUS:-0}\n};
        close $fh;
        chmod 0755, "$dir/bin/xdg-open";
        local $ENV{PATH} = "$dir/bin:$ENV{PATH}";

        my $name = q{odd 'name' $(touch pwned).svg};
        open $fh, '>', "$dir/$name" or die;
        print {$fh} "<svg/>\n";
        close $fh;
        my ($rc, $err) = run_script($dir, 'runner.pl', $name);
        is $rc, 0, 'exit 0';
        is $err, '';
        is slurp("$dir/viewer-args"), "1|$name|", 'one argument, unchanged';
        ok !-e "$dir/pwned", 'no shell saw the name';

        local $ENV{FAKE_STATUS} = 4;
        ($rc, $err) = run_script($dir, 'runner.pl', $name);
        is $rc, 1, 'a failing viewer is reported';
        like $err, qr/^runner\.pl: xdg-open failed with status 4\n\z/;
    };
}

subtest 'failures' => sub {
    my $dir = scratch_dir();
    my ($rc, $err) = run_script($dir, 'runner.pl', '18862.svg');
    is $rc, 2, 'a missing file';
    like $err, qr/^runner\.pl: no such file: 18862\.svg\n\z/;

    open my $fh, '>', "$dir/18862.svg" or die;
    close $fh;
    {
        local $ENV{PATH} = "$dir/empty";
        ($rc, $err) = run_script($dir, 'runner.pl', '18862.svg');
    }
    is $rc, 3, 'no viewer on PATH';
    like $err, qr/^runner\.pl: no viewer: \S+ not found on PATH\n\z/;

    ($rc, $err) = run_script($dir, 'runner.pl');
    is $rc, 2, 'no argument';
    like $err, qr/^usage: /;
};

done_testing;
