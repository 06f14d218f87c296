#!/usr/bin/perl
# Shows a graph in the platform's viewer: perl runner.pl 18862.svg
use v5.36;
# The modules are beside the script, which Tolvane runs through a link in
# its working directory.  (FindBin and lib would cost more than the run.)
BEGIN {
    my $path = __FILE__;
    while (defined(my $to = readlink $path)) { $path = $to =~ m{^/} ? $to : ($path =~ s{[^/]*\z}{}r) . $to }
    unshift @INC, ($path =~ s{[^/]*\z}{}r || './') . 'lib';
}
use Tolvane::Runner;
exit Tolvane::Runner::run(@ARGV);
