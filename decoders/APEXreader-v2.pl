#!/usr/bin/perl
# APEX V2 decoder: perl APEXreader-v2.pl LISTING-FILE
use v5.36;
use FindBin ();
use lib "$FindBin::RealBin/lib";
use Tolvane::Decoder;
Tolvane::Decoder::main(plugin => 'Tolvane::ApexV2', argv => \@ARGV);
