package Tolvane::Form::Xml;

# The web service's XML answer: data > program > platform > satellitePass >
# location? > message > collect, often on one line, declared ISO-8859-1.
# Read with libxml2, in its recovering mode: pasted answers are often cut
# short, and what came before the cut is still good.

use v5.36;
use XML::LibXML;
use Tolvane::Form;

# Every run of lines that start with markup and name a satellite pass or a
# platform: [ start, end, [ pass, ... ], [] ] each.  A pretty-printer may
# put an element's text on a line of its own, before its closing tag; an
# e-mail client that wraps long lines breaks the answer's one line at its
# blanks, so that the lines after the first start amid a tag; text copied
# from an HTML e-mail has a blank line after each line.
#
# The run is read a line at a time (blank lines with the line after them):
# one pattern that repeats a group for each line stops at 65534, with a
# warning, and a long answer pretty-printed has more lines.
my $MORE = qr/\G\n[ \t\n]*(?:[^\n<]*<[^\n]*|[^\n<]*(?=\n[ \t\n]*<\/))/;
sub find ($text) {
    my @found;
    while ($text =~ /^[ \t]*<[^\n]*/gm) {
        my $start = $-[0];
        1 while $text =~ /$MORE/gco;
        my $xml = substr $text, $start, pos($text) - $start;
        $text =~ /\G\n?/gc;
        my $end = pos($text);
        next unless $xml =~ /<(?:[\w.-]+:)?(?:satellitePass|platformId)>/;
        push @found, [ $start, $end, _passes($xml), [] ];
    }
    return @found;
}

# The text as characters: its bytes are UTF-8 when they can be (a pasted
# answer has been through an editor), else what the service declares,
# ISO-8859-1.  The declaration goes, as it no longer says how the text is
# written; so does one that an unwrapped SOAP answer leaves inside its envelope.
sub _characters ($xml) {
    $xml =~ s/<\?xml\b[^>]*\?>//g;
    unless (utf8::is_utf8($xml)) {
        my $copy = $xml;
        $xml = utf8::decode($copy) ? $copy : do { utf8::upgrade($xml); $xml };
    }
    # A piece without its outer elements (a second line pasted alone) gets one.
    $xml = "<data>$xml</data>" unless $xml =~ /\A\s*<(?:[\w.-]+:)?data\b/;
    return $xml;
}

# The child elements of that name, whatever their prefix.
sub _children ($node, $name) {
    grep { $_->nodeType == XML_ELEMENT_NODE && $_->localname eq $name } $node->childNodes->get_nodelist;
}

sub _text ($node, $name) {
    my ($child) = _children($node, $name);
    return undef unless $child;
    return Tolvane::Form::trim($child->textContent);
}

sub _passes ($xml) {
    my $parser = XML::LibXML->new(recover => 2, no_network => 1, load_ext_dtd => 0,
                                  expand_entities => 0, huge => 1);
    my $doc = eval { $parser->parse_string(_characters($xml)) } or return [];
    my (@passes, %outer);
    for my $sp ($doc->findnodes('//*[local-name()="satellitePass"]')) {
        my %f = (satellite => _text($sp, 'satellite'));
        # The platform's and program's numbers, the nearest element above
        # that has them, read once for each element: passes nested in
        # passes, as a cut answer may be, would each walk all the others.
        my (@path, $ids);
        for (my $up = $sp->parentNode; $up && $up->nodeType == XML_ELEMENT_NODE; $up = $up->parentNode) {
            last if $ids = $outer{ $up->unique_key };
            push @path, $up;
        }
        $ids //= {};
        for my $up (reverse @path) {
            $ids = $outer{ $up->unique_key } = { platformId    => _text($up, 'platformId') // $ids->{platformId},
                                                 programNumber => _text($up, 'programNumber') // $ids->{programNumber} };
        }
        %f = (%f, %$ids);
        if (my ($loc) = _children($sp, 'location')) {
            my @from = ($loc, _children($loc, 'diagnostic'));
            for my $name (qw(locationDate latitude longitude locationClass errorRadius semiMajor semiMinor orientation)) {
                ($f{$name}) = grep { defined } map { _text($_, $name) } @from;
            }
        }
        my $pass = Tolvane::Form::new_pass(%f);
        # Read once: each of a pass's messages may fall back on it.
        my $pass_date = _text($sp, 'bestMsgDate');
        for my $m (_children($sp, 'message')) {
            my $copies = Tolvane::Form::copies(_text($m, 'compression'));
            # Each collect is one copy; copies that differ are kept apart.
            my (%n, @order, $first_date);
            for my $c (_children($m, 'collect')) {
                my $hex = _text($c, 'rawData') // '';
                $first_date //= _text($c, 'date');
                push @order, $hex unless $n{$hex}++;
            }
            if (!@order && defined(my $hex = _text($m, 'rawData'))) { @order = ($hex); $n{$hex} = 1 }
            my $time = Tolvane::Form::time_text(_text($m, 'bestDate') // $first_date // $pass_date);
            for my $hex (@order) {
                my $count = @order == 1 && $copies && $copies > $n{$hex} ? $copies : $copies && $n{$hex};
                Tolvane::Form::add_message($pass, $time, $count, $hex);
            }
        }
        push @passes, $pass if @{ $pass->{messages} } || @{ $pass->{unreadable} } || defined $pass->{lat};
    }
    return \@passes;
}

1;
