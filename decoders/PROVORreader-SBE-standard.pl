#!/usr/bin/perl
# PROVOR SBE STANDARD decoder: perl PROVORreader-SBE-standard.pl LISTING-FILE
use v5.36;
use FindBin ();
use lib "$FindBin::RealBin/lib";
use Tolvane::Decoder;
Tolvane::Decoder::main(plugin => 'Tolvane::Provor', argv => \@ARGV);
