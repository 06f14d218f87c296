package Tolvane::Decoder;

# The common body of the decoder scripts: read the listing, hand each
# surfacing to the float type's plug-in, write what it says.

use v5.36;
use Tolvane::Listing;
use Tolvane::Output;
use Tolvane::Graph;
use Tolvane::Bytes ();
use Tolvane::Health;
use Tolvane::Json;

# The float types an operator can pick, for telling a listing of the wrong
# type apart.
my @PLUGINS = qw(Tolvane::ApexV1 Tolvane::ApexV2 Tolvane::Provor);

sub _name ($plugin) { $plugin->can('name') ? $plugin->name : $plugin }

# Loads the plug-in; returns an error line instead when it is not there.
# A plug-in that cannot be loaded cannot say its name: its package does.
sub load_plugin ($plugin) {
    (my $file = "$plugin.pm") =~ s{::}{/}g;
    my $loaded = eval { require $file; 1 };
    my $error = $@;
    return undef if $loaded && $plugin->can('decode_surfacing');
    my $name = $loaded ? _name($plugin) : $plugin;
    return "The $name decoder is not installed" if $loaded || $error =~ /^Can't locate \Q$file\E/;
    return "The $name decoder could not be loaded: " . (split /\n/, $error)[0];
}

# A word for the operator who picked the wrong float type: one line naming
# another float type when at least half of the messages that are not all
# zero (a null frame passes the PROVOR check) pass its check; nothing
# otherwise.  Half, because an 8-bit CRC passes one random message in 256.
sub other_type_hint ($plugin, $messages) {
    my $family = $plugin->can('family') ? $plugin->family : $plugin;
    my %seen = ($family => 1);
    my @readable = grep { ref $_->{bytes} eq 'ARRAY' && grep { $_ } @{ $_->{bytes} } } @$messages;
    for my $other (@PLUGINS) {
        next if load_plugin($other) || !$other->can('check') || !$other->can('family');
        my $name = $other->family;
        next if $seen{$name}++;
        my $pass = grep { eval { $other->check($_->{bytes}) } } @readable;
        return "These look like $name messages ($pass of " . scalar(@readable) . " pass the $name check)"
            if $pass && 2 * $pass >= @readable;
    }
    return ();
}

# A plug-in that dies or returns nonsense costs its own surfacing, not the run.
sub _decode ($plugin, $missing, $s) {
    my $r;
    unless ($missing) {
        local $s->{other_type} = sub () { other_type_hint($plugin, $s->{messages}) };
        $r = eval { $plugin->decode_surfacing($s) };
        unless (ref $r eq 'HASH') {
            my $why = $@ ? (split /\n/, $@)[0] : 'no result';
            $r = { counts => [ "Decoding failed: $why" ] };
        }
    }
    else {
        $r = { counts => [ $missing ] };
    }
    for my $k (qw(counts properties messages profiles extra_data)) {
        $r->{$k} = [] unless ref $r->{$k} eq 'ARRAY';
    }
    push @{ $r->{counts} }, Tolvane::Output::no_count_line($s->{implausible_copies}) if $s->{implausible_copies};
    $r->{title} = {} unless ref $r->{title} eq 'HASH';
    # The checks say what is wrong first; a fault in them costs only them.
    unless ($missing) {
        eval { Tolvane::Health::check(_name($plugin), $s, $r); 1 }
            or unshift @{ $r->{properties} }, [ 'Warning', 'the health checks failed: ' . (split /\n/, $@)[0] ];
    }
    # One variant, a hash, for each message, or none.
    my $vars = $r->{variants};
    delete $r->{variants} unless ref $vars eq 'ARRAY' && @$vars == @{ $s->{messages} }
                                 && !grep { ref ne 'HASH' } @$vars;
    # Without a decoder the data file still shows what arrived.
    if (!@{ $r->{messages} } && !$r->{variants}) {
        $r->{messages} = [ map { { time_text => $_->{time_text}, copies => $_->{copies},
            verdict => 'not decoded', label => '-',
            hex => Tolvane::Bytes::hex_of($_->{bytes}) } } @{ $s->{messages} } ];
    }
    return $r;
}

# One surfacing through the plug-in, as a run decodes it.
sub decode_surfacing ($plugin, $surfacing) { _decode($plugin, load_plugin($plugin), $surfacing) }

# Decodes $text and returns the files to write, in writing order:
# [ [ name, content ], ... ], "summary.txt" last.
sub decode_text ($plugin, $text) {
    my @files;
    my $summary = _decode_listing($plugin, \$text, sub ($file) { push @files, $file }, 1);
    return [ @files, [ 'summary.txt', $summary ] ];
}

# One float's files, handed to $emit, and its part of the summary; what its
# decoding builds is freed before the next float is decoded.
sub _decode_float ($plugin, $missing, $f, $multi, $emit) {
    my $float = { argos_id => $f->{argos_id}, notes => $f->{notes} // [],
        surfacings => [ map { { surfacing => $_, result => _decode($plugin, $missing, $_) } }
                        @{ $f->{surfacings} } ] };
    $emit->([ "$f->{argos_id}-data.txt", Tolvane::Output::data_text($float) ]);
    $emit->([ "$f->{argos_id}.svg",      Tolvane::Graph::svg_text($float) ]);
    $emit->([ "$f->{argos_id}.json",     Tolvane::Json::float_json($float, _name($plugin)) ]);
    my ($suggested) = grep { defined } map { $_->{result}{suggested} } @{ $float->{surfacings} };
    return (Tolvane::Output::float_summary($float, $multi), $suggested);
}

my $PIECE_BYTES = 64 * 1024;    # a few floats' text: the least worth a process

# Decodes the text that $text refers to, handing each float's files to
# $emit as they are made, in up to $jobs processes (undef: as many as the
# machine gives, asked only of a listing worth sharing, so that a small run
# loads no code for processes); returns the summary.  Once read whole, the
# text is let go: what is still needed of it, the listing holds.
sub _decode_listing ($plugin, $text, $emit, $jobs) {
    my $missing = load_plugin($plugin);
    # Before the text is cut in pieces, which would part a body from its header.
    Tolvane::Listing::mail_decoded($$text);
    my $jobs_now = sub () { $jobs //= do { require Tolvane::Workers; Tolvane::Workers::jobs() } };
    my $pieces = int(length($$text) / $PIECE_BYTES);
    $pieces = 1 if $pieces > 1 && $jobs_now->() < 2;
    if ($pieces > 1) {
        my $summary = _decode_pieces($plugin, $missing, $$text, $emit, $pieces < $jobs ? $pieces : $jobs);
        return $summary if defined $summary;
    }
    my $listing = Tolvane::Listing::parse($$text);
    undef $$text;
    my $looks_like_diag = $listing->{looks_like_diag};
    my @notes = @{ $listing->{notes} // [] };    # what the listing as a whole lacks
    my $floats = Tolvane::Listing::floats($listing);
    undef $listing;    # the surfacings hold what is still needed
    return Tolvane::Output::summary_text([], looks_like_diag => $looks_like_diag, notes => \@notes)
        unless @$floats;
    my $multi = @$floats > 1;
    $floats->[0]{notes} = \@notes;
    my @shares = _shares($floats, $jobs_now);
    undef $floats;    # the shares hold the floats now
    my $work = sub ($share) { _decode_floats($plugin, $missing, $share, $multi, $emit) };
    return _summary(@shares > 1 ? do { require Tolvane::Workers; Tolvane::Workers::in_shares($work, @shares) }
                                : [ $work->(@shares) ]);
}

# A share of the floats decoded: its part of the summary, the suggestion
# made for its first float and its number of floats.
sub _decode_floats ($plugin, $missing, $floats, $multi, $emit) {
    my ($summary, $suggested, $count) = ('', undef, 0);
    while (my $f = shift @$floats) {    # each float freed once written
        my ($part, $s) = _decode_float($plugin, $missing, $f, $multi, $emit);
        $summary .= $part;
        $suggested = $s unless $count++;
    }
    return ($summary, $suggested, $count);
}

# The summary from the shares' parts, in order.  The run's suggestion is the
# first float's: the line then stands before that float's sections, where a
# reader of one float's suggestion looks, and a re-run of the whole listing
# in another type is offered only when the float it starts with needs it.
# For the window, outside the sections.
sub _summary (@parts) {
    my ($first) = grep { $_->[2] } @parts;
    my $summary = join '', map { $_->[0] } @parts;
    return defined $first->[1] ? Tolvane::Output::suggested_line($first->[1]) . $summary : $summary;
}

# A long DS listing is read, too, in pieces, each by a process of its own,
# cut where another platform's passes start.  When no platform is in two
# pieces, each process decodes the floats it has read; otherwise each is
# given neighbouring platforms and reads their passes again from their
# places in the text.  The whole is read here (undef) when a piece holds
# another form, copies on lines of their own or a pass whose header is not
# a full line, or the listing holds one float.  (Read whole, a day of 30
# floats takes 12 ms before any process can start on a float.)
sub _decode_pieces ($plugin, $missing, $text, $emit, $n) {
    my @at = map { int(length($text) * $_ / $n) } 0 .. $n;
    # Each process finds where its piece starts and ends.  Here, the first
    # cut says whether there is any: a text without one within the second
    # piece's bounds (one long pass, say) is read whole, and not searched
    # to its end.
    my %cut = (0 => 0, $n => length $text);
    my $cut = sub ($k) { $cut{$k} //= Tolvane::Listing::cut_after($text, $at[$k]) };
    $cut{1} = Tolvane::Listing::cut_after($text, $at[1], $at[2]);
    return undef if $cut{1} == length $text;
    my %floats;    # piece => its floats, in the process that read it
    my $prepare = sub ($k) {
        my ($from, $to) = ($cut->($k), $cut->($k + 1));
        $floats{$k} = [];
        return ('piecewise') unless $to > $from;
        my $piece = substr $text, $from, $to - $from;
        my $listing = Tolvane::Listing::parse($piece);
        my @ids = map { $_->{argos_id} } @{ $listing->{passes} };
        my $lines = Tolvane::Listing::header_lines($piece);
        my $piecewise = $listing->{piecewise} && @$lines == @ids && !grep { $lines->[$_][1] ne $ids[$_] } 0 .. $#ids;
        $floats{$k} = Tolvane::Listing::floats($listing);
        undef $piece;    # else kept with the sub for the rest of the run
        return ($piecewise ? 'piecewise' : 'whole', map { "$_->[1] " . ($from + $_->[0]) } @$lines);
    };
    my $agree = sub (@facts) {
        my (@passes, %piece_of, $shared);
        for my $k (0 .. $#facts) {
            my ($how, @lines) = @{ $facts[$k] };
            return undef if $how ne 'piecewise';
            for (@lines) {
                push @passes, [ split ' ' ];
                # 049887 and 49887 are one platform's, read as one float.
                $passes[-1][0] =~ s/^0+(?=\d)//;
                $shared = 1 if ($piece_of{ $passes[-1][0] } //= $k) != $k;
            }
        }
        return undef if keys %piece_of < 2;    # a float alone is summed up without its ID
        return [ map { ['keep'] } @facts ] unless $shared;
        # A pass's text runs to the next pass's header line.
        my (@order, %bytes, %places);
        for my $i (0 .. $#passes) {
            my ($id, $start) = @{ $passes[$i] };
            my $end = $i < $#passes ? $passes[ $i + 1 ][1] : length $text;
            push @order, $id unless $places{$id};
            $bytes{$id} += $end - $start;
            push @{ $places{$id} }, [ $start, $end ];
        }
        my @runs = _runs(\@order, [ @bytes{@order} ], $n);
        push @runs, [] while @runs < $n;    # fewer platforms than processes
        return [ map {
            my @places = sort { $a->[0] <=> $b->[0] } map { @{ $places{$_} } } @$_;
            my @merged;
            for (@places) {
                if (@merged && $merged[-1][1] == $_->[0]) { $merged[-1][1] = $_->[1] }
                else { push @merged, [@$_] }
            }
            [ 'places', map { "@$_" } @merged ];
        } @runs ];
    };
    my $work = sub ($k, $how, @places) {
        my $floats = delete $floats{$k};
        if ($how eq 'places') {
            undef $floats;    # what the piece gave is let go before the places are read
            # One place at a time: a list of them and their join would hold the text twice.
            my $places = '';
            for (@places) { my ($start, $end) = split ' '; $places .= substr $text, $start, $end - $start }
            $floats = Tolvane::Listing::floats(Tolvane::Listing::parse($places));
        }
        return _decode_floats($plugin, $missing, $floats, 1, $emit);
    };
    require Tolvane::Workers;
    my @parts = Tolvane::Workers::agreed($prepare, $agree, $work, 0 .. $n - 1) or return undef;
    return _summary(@parts);
}

# The floats in up to $jobs_now->() runs of neighbours with about as many
# messages each.  A share is worth a process of its own only with a few
# floats' work in it.
my $SHARE_MESSAGES = 150;
sub _shares ($floats, $jobs_now) {
    my @weight = map { my $n = 0; $n += @{ $_->{messages} } for @{ $_->{surfacings} }; $n || 1 } @$floats;
    my $total = 0;
    $total += $_ for @weight;
    return [@$floats] if @$floats < 2 || $total < 2 * $SHARE_MESSAGES;
    my $jobs = $jobs_now->();
    $jobs = int($total / $SHARE_MESSAGES) if $total / $SHARE_MESSAGES < $jobs;
    return [@$floats] if $jobs < 2;
    return _runs($floats, \@weight, $jobs);
}

# Items in up to $n runs of neighbours of about equal weight, in order, so
# that the summary's parts come back in the listing's order.
sub _runs ($items, $weights, $n) {
    my $total = 0;
    $total += $_ for @$weights;
    my (@runs, $sum);
    for my $i (0 .. $#$items) {
        push @runs, [] if !@runs || ($sum >= $total * @runs / $n && @runs < $n);
        push @{ $runs[-1] }, $items->[$i];
        $sum += $weights->[$i];
    }
    return @runs;
}

sub _fail ($code, $msg) {
    $msg =~ s/\s+\z//;
    print STDERR "$msg\n";
    return $code;
}

# Returns the exit status: 0 when the summary is written, 1 when an output
# cannot be written, 2 when the input cannot be read.
sub run (%args) {
    my $plugin = $args{plugin} or die "no plug-in\n";
    my @argv = @{ $args{argv} // [] };
    return _fail(2, "usage: $0 LISTING-FILE") unless @argv == 1;
    my $input = $argv[0];

    my ($text, $fh);
    my $read = open($fh, '<:raw', $input) && do { local $/; $text = <$fh>; close $fh; defined $text };
    unless ($read) {
        my $why = "cannot read $input: " . ($! || 'read error');
        eval { Tolvane::Output::write_atomic('summary.txt', Tolvane::Output::summary_text([],
                   no_input_reason => "The decoder could not read its input ($why)")) };
        return _fail(2, $why);
    }

    # A file that cannot be written ends the run with its own reason.
    my $write = sub ($file) { eval { Tolvane::Output::write_atomic(@$file); 1 } or die { write => $@ } };
    my $summary = eval { _decode_listing($plugin, \$text, $write, undef) };
    return _fail(1, ref $@ eq 'HASH' ? $@->{write} : "decoding failed: $@") unless defined $summary;
    eval { Tolvane::Output::write_atomic('summary.txt', $summary); 1 } or return _fail(1, $@);
    return 0;
}

sub main (%args) { exit run(%args) }

1;

__END__

=head1 NAME

Tolvane::Decoder - driver of the decoder scripts and the plug-in contract

=head1 SYNOPSIS

    # APEXreader-v1.pl: lib/ beside the script's real file joins @INC in a
    # BEGIN block that follows the links to it with readlink
    use Tolvane::Decoder;
    Tolvane::Decoder::main(plugin => 'Tolvane::ApexV1', argv => \@ARGV);

=head1 WHAT THE DRIVER DOES

C<main> reads the file named by its one argument, parses it with
L<Tolvane::Listing>, and groups the passes by platform and into surfacings
(a pass more than 48 hours after the previous one of the same platform
starts a new one).  It hands each surfacing to the plug-in and writes, in
the current directory, "<Argos ID>-data.txt", "<Argos ID>.svg" and
"<Argos ID>.json" (see decoders/float-json.md) for every platform and then
"summary.txt" (its format is THE SUMMARY in L<Tolvane::Output>), each
through a temporary name.

A listing of several floats is decoded in several processes (see
L<Tolvane::Workers>: as many as the processors the run may use, at most
eight, or C<TOLVANE_DECODER_JOBS>; 1 decodes in the script's own process),
each writing the files of a run of neighbouring floats; the summary is
written last, by the script's own process, once all have ended.  The files
are the same whatever the number.

Exit status: 0 when the summary was written, whatever the listing held;
1 with a one-line reason on standard error when an output cannot be
written; 2 when the input cannot be read (the summary then says so).

A plug-in that cannot be loaded gives a summary whose "Message Counts"
says that the decoder is not installed; one that dies on a surfacing gives
"Decoding failed: ..." for that surfacing only.

When most of a surfacing's messages fail the plug-in's check, the plug-in
may ask the driver (C<other_type> below) whether they pass another float
type's: the driver knows the float types, the plug-ins do not know each
other.

=head1 THE PLUG-IN CONTRACT

A plug-in is a package with these class methods:

    my $r = $plugin->decode_surfacing($surfacing);
    $plugin->name;            # 'APEX V1': the float type as the operator picks it
    $plugin->family;          # 'APEX': the float types that share one message check
    $plugin->check(\@bytes);  # true when the bytes pass that check

C<decode_surfacing> is the one that must be there; C<name> names the
plug-in in messages to the operator, C<family> and C<check> let the driver
tell other plug-ins' messages apart.

C<$surfacing> is a hash reference:

    {
      argos_id   => '18862',         # as the listing writes it
      passes     => [ { satellite => 'M' or 'MA' or undef, class => '2' or undef,
                        time => epoch or undef, time_text => 'YYYY-MM-DD HH:MM:SS' or undef,
                        lat => -68.57 or undef, lon => 77.964 or undef,
                        # where the listing gives the fix's error ellipse:
                        error_radius => 199, semi_major => 684, semi_minor => 58,   # metres
                        orientation => 86 }, ... ],                                 # degrees
      messages   => [ { bytes => [ 0x98, 0x27, ... ],   # 31 or 32 integers
                        hex => '9827...',                 # the hex text the bytes were read
                                                          # from, as the listing writes it
                        copies => 1,                      # the compression count
                        time_text => 'YYYY-MM-DD HH:MM:SS' }, ... ],
                                                          # in time order; undef for copies
                                                          # that came on lines of their own
      unreadable => 3,               # messages not made of 31 or 32 two-digit hex values
      other_type => sub { ... },     # from the driver: () or one line for "Message Counts",
                                     # "These look like ... messages (...)", when at least
                                     # half of the messages that are not all zero pass
                                     # another family's check
    }

A surfacing may also hold C<implausible_copies>, the number of messages
whose copy count is none (over 999 or below 0), for which the driver adds
a line to the plug-in's counts.  What the listing as a whole lacks (a
download cut by the service, a file of locations without messages) comes
first in the first float's counts.

Longitudes are from -180 to 180.  A message with C<hex> comes from the
listing reader: its bytes are integers from 0 to 255 and its C<copies> is 1
or more, and plug-ins may rely on that; messages built otherwise (in tests)
have no C<hex> and are checked.  Copies with the same C<hex> have the same
content.  A pass delivered twice has been merged;
the same message received by two satellites is two messages.  Copies may
share one C<bytes> array: read it, never change it.

The plug-in returns a hash reference; every key is optional:

    {
      counts     => [ 'line', ... ],            # body of "Message Counts"
      properties => [ [ 'Name', 'value unit' ], ... ],
                                                # "Float Properties"; names of at most
                                                # 31 characters, padded by the driver
      variants   => [ $variant, ... ],          # for the data file, one for each of the
                                                # surfacing's messages, in its order: a hash
                                                # { verdict, hex, label }, shared by the
                                                # copies of one content; the verdict is
                                                # 'good', 'bad CRC', ...
      messages   => [ { time_text, copies, verdict, hex, label }, ... ],
                                                # further lines for the data file, or each
                                                # copy, when there are no variants
      profiles   => [ { label => 'ascent', samples => [ [ p, t, s ], ... ] }, ... ],
                                                # deepest first; undef is written NaN
      extra_profiles => [ ... ],                # as profiles, for the JSON file only; with
                                                # time_series => 1 (drift) only the range
                                                # test flags their samples
      message_counts => { expected, received, good, repaired, missing },
                                                # numbers of messages, for the JSON file
      extra_data => [ 'line', ... ],            # further lines for the data file
      title      => { profile => 'profile 12' or undef,
                      date    => 'YYYY-MM-DD HH:MM' or undef,
                      float   => 'APEX V1 float 1234' or undef },   # graph title
    }

Lines must not be empty nor hold a line break (either would break a
summary section); the driver turns an empty line into one blank.  C<variants> that do not
match the messages one for one are dropped.  With neither C<variants> nor
C<messages> the driver lists the surfacing's messages as "not decoded".  The graph shows the
last surfacing of each platform.

A profile may also say where samples were lost:
C<< breaks => [ { before => $index, lost => $n, why => 'message 7 missing' } ] >>,
C<$index> into its samples (the gap lies before that sample).

=head1 HEALTH CHECKS

After the plug-in, L<Tolvane::Health> checks each surfacing against the
limits table (F<limits.txt> beside the scripts, amended by a
F<tolvane-limits.txt> in the working directory): warnings become the first
"Warning" properties, values no float of the type sends are marked
" (implausible)", and each profile sample gets its Argo quality flags
appended as elements 3 to 5.  When the first float's messages look like
another float type's, the summary's first line, outside any section, is
"Suggested float type: APEX V1" (or "APEX V2", "PROVOR SBE STANDARD"),
once for the whole run.

=cut
