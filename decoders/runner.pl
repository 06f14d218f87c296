#!/usr/bin/perl
# Shows a graph in the platform's viewer: perl runner.pl 18862.svg
use v5.36;
use FindBin ();
use lib "$FindBin::RealBin/lib";
use Tolvane::Runner;
exit Tolvane::Runner::run(@ARGV);
