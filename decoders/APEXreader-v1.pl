#!/usr/bin/perl
# APEX V1 decoder: perl APEXreader-v1.pl LISTING-FILE
use v5.36;
# The modules are beside the script, which Tolvane runs through a link in
# its working directory.  (FindBin and lib would cost more than the run.)
BEGIN {
    my $path = __FILE__;
    while (defined(my $to = readlink $path)) { $path = $to =~ m{^/} ? $to : ($path =~ s{[^/]*\z}{}r) . $to }
    unshift @INC, ($path =~ s{[^/]*\z}{}r || './') . 'lib';
}
use Tolvane::Decoder;
Tolvane::Decoder::main(plugin => 'Tolvane::ApexV1', argv => \@ARGV);
