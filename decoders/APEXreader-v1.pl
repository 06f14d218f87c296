#!/usr/bin/perl
# APEX V1 decoder: perl APEXreader-v1.pl LISTING-FILE
use v5.36;
use FindBin ();
use lib "$FindBin::RealBin/lib";
use Tolvane::Decoder;
Tolvane::Decoder::main(plugin => 'Tolvane::ApexV1', argv => \@ARGV);
