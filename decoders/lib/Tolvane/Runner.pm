package Tolvane::Runner;

# Hands a file to the desktop's own viewer.  The name goes to the viewer as
# one argument and never through a shell, so blanks or quotes in it are safe.

use v5.36;
use Config;

sub viewer_command ($os = $^O) {
    return ('open')                    if $os eq 'darwin';
    return ('cmd', '/c', 'start', '')  if $os eq 'MSWin32' || $os eq 'cygwin';
    return ('xdg-open');
}

sub find_program ($name) {
    return $name if $name =~ m{^(?:[A-Za-z]:)?[\\/]} && -x $name;
    for my $dir (split /\Q$Config{path_sep}\E/, $ENV{PATH} // '') {
        $dir = '.' if $dir eq '';    # an empty entry means the current directory
        for my $ext ('', $^O eq 'MSWin32' ? ('.exe', '.bat', '.cmd') : ()) {
            my $p = "$dir/$name$ext";
            return $p if -f $p && -x _;
        }
    }
    return undef;
}

sub run (@argv) {
    my $me = 'runner.pl';
    unless (@argv == 1) { print STDERR "usage: $me FILE.svg\n"; return 2 }
    my $file = $argv[0];
    unless (-f $file) { print STDERR "$me: no such file: $file\n"; return 2 }
    my @cmd = viewer_command();
    my $prog = find_program($cmd[0]);
    unless ($prog) { print STDERR "$me: no viewer: $cmd[0] not found on PATH\n"; return 3 }
    my $rc = system { $prog } @cmd, $file;
    if ($rc == -1) { print STDERR "$me: cannot start $cmd[0]: $!\n"; return 3 }
    if ($rc != 0)  { printf STDERR "%s: %s failed with status %d\n", $me, $cmd[0], $rc >> 8; return 1 }
    return 0;
}

1;
