package Tolvane::TestKit;

# Helpers for the decoder tests: an APEX message encoder, a listing writer,
# the window's summary-reading rules, an XML well-formedness check, and a
# way to run the real scripts in a scratch directory.

use v5.36;
use Exporter 'import';
use File::Temp qw(tempdir);
use Cwd qw(abs_path);
use FindBin ();
use Tolvane::Apex;

our @EXPORT_OK = qw(frame enc_t enc_p v1_message1 v2_message1 message2 profile_messages
    listing_text read_summary summary_sections xml_problem run_script scratch_dir decoders_dir samples_dir real_listings
    slurp test_message1 test_message2 suggested_type);

sub decoders_dir { abs_path("$FindBin::Bin/..") }
sub samples_dir  { abs_path("$FindBin::Bin/../../../shared/samples/listings") // "$FindBin::Bin/../../../shared/samples/listings" }

# The directory of the real listings beside the repository, or undef after
# saying plainly that the $checks checks on them do not run.
sub real_listings ($checks) {
    my $dir = samples_dir();
    return $dir if -d $dir;
    Test::More::diag("real listings not found: $checks checks not run");
    return undef;
}

sub slurp ($path) {
    open my $fh, '<:raw', $path or die "$path: $!";
    local $/;
    return <$fh>;
}

# ---- APEX encoder ------------------------------------------------------------

sub enc_t ($v) { my $r = sprintf '%.0f', $v * 1000; $r < 0 ? $r + 65536 : $r }
sub enc_p ($v) { my $r = sprintf '%.0f', $v * 10;   $r < 0 ? $r + 65536 : $r }

# A message: number, payload (bytes 2...), filled with 0xFF, CRC in front.
sub frame ($num, $payload, $len = 31) {
    my @b = (0, $num, @$payload);
    die "payload too long" if @b > $len;
    push @b, 0xFF while @b < $len;
    $b[0] = Tolvane::Apex::crc(\@b);
    return \@b;
}

sub _put16 ($b, $at, $v) { @$b[ $at, $at + 1 ] = (($v >> 8) & 0xFF, $v & 0xFF) }

my %M1_DEFAULT = (blk => 1, float_id => 4321, profile => 12, len => 0, status => 0x0001,
                  surface_p => 0xFFFA, vacuum => 0x56, air => 120, surface_piston => 200,
                  park_piston => 66, deep_piston => 40, sbe_status => 0, pump_time => 300,
                  qv => 0xBB, qi => 0x0A, ctd_v => 0xBA, ctd_i => 0x0C, pump_v => 0xB5,
                  pump_i => 0x40, air_v => 0xB0, air_i => 0x30, pulses => 7, volt_s => 500,
                  current_p => 0x05);

# Field offsets below are the byte places of each message layout, written
# apart from the decoder's so that a slip in one shows against the other.
sub v1_message1 (%f) {
    %f = (%M1_DEFAULT, %f);
    my @b = (0) x 31;
    $b[2] = $f{blk}; _put16(\@b, 3, $f{float_id}); @b[5, 6] = @f{qw(profile len)};
    _put16(\@b, 7, $f{status}); _put16(\@b, 9, $f{surface_p});
    @b[11 .. 15] = @f{qw(vacuum air surface_piston park_piston deep_piston)};
    _put16(\@b, 16, $f{sbe_status}); _put16(\@b, 18, $f{pump_time});
    @b[20 .. 28] = @f{qw(qv qi ctd_v ctd_i pump_v pump_i air_v air_i pulses)};
    _put16(\@b, 29, $f{volt_s});
    return frame(1, [ @b[2 .. 30] ], $f{length} // 31);
}

sub v2_message1 (%f) {
    %f = (%M1_DEFAULT, %f);
    my @b = (0) x 31;
    $b[2] = $f{blk}; _put16(\@b, 3, $f{float_id}); @b[5, 6] = @f{qw(profile len)};
    _put16(\@b, 7, $f{status}); _put16(\@b, 9, $f{surface_p});
    @b[11 .. 14] = @f{qw(current_p surface_piston park_piston deep_piston)};
    _put16(\@b, 15, $f{sbe_status}); _put16(\@b, 17, $f{pump_time});
    @b[19 .. 28] = @f{qw(qv qi ctd_v ctd_i pump_v pump_i air_v air_i air pulses)};
    _put16(\@b, 29, $f{volt_s});
    return frame(1, [ @b[2 .. 30] ], $f{length} // 31);
}

sub message2 (%f) {
    my @b = (0) x 31;
    my $e = $f{epoch} // 1_256_000_000;
    @b[2 .. 5] = map { ($e >> (8 * $_)) & 0xFF } 0 .. 3;
    _put16(\@b, 6, $f{tinit} // 0xFFF6);
    $b[8] = $f{ballast} // 2;
    _put16(\@b, 9, $f{park_samples} // 100);
    _put16(\@b, 11, enc_t($f{park_t} // 3.5));  _put16(\@b, 13, enc_p($f{park_p} // 1000));
    _put16(\@b, 15, enc_t(0.012));              _put16(\@b, 17, enc_p(1.5));
    _put16(\@b, 19, enc_t(3.4));                _put16(\@b, 21, enc_p(998.0));
    _put16(\@b, 23, enc_t(3.6));                _put16(\@b, 25, enc_p(1003.0));
    _put16(\@b, 27, enc_p(995.5));              _put16(\@b, 29, enc_p(1004.5));
    return frame(2, [ @b[2 .. 30] ]);
}

sub _sample_bytes ($smp) {
    my ($t, $s, $p) = @$smp;
    my @raw = (ref $t ? $$t : enc_t($t), ref $s ? $$s : enc_t($s), ref $p ? $$p : enc_p($p));
    return map { (($_ >> 8) & 0xFF, $_ & 0xFF) } @raw;
}

# Messages 3..N of a profile.  Samples are [T, S, P] in physical units, or
# a reference to a raw integer for a reserved code.  Returns the messages.
sub profile_messages ($version, %f) {
    my @stream = _sample_bytes($f{park_end} // [ 3.5, 34.6, 1000 ]);
    push @stream, _sample_bytes($f{profile_start} // [ 3.4, 34.6, 2000 ]) if $version eq 'V1';
    push @stream, _sample_bytes($_) for @{ $f{samples} // [] };
    push @stream, (($f{divergence} // 3) >> 8) & 0xFF, ($f{divergence} // 3) & 0xFF if $version eq 'V2';
    my $tpi = $f{tpi} // 95;
    push @stream, ($tpi >> 8) & 0xFF, $tpi & 0xFF;
    push @stream, $f{vacuum} // 0x56 if $version eq 'V2';
    my @marks = @{ $f{marks} // [ 10, 20 ] };
    push @stream, scalar(@marks), @marks;
    my $n = Tolvane::Apex::expected_messages($version, scalar @{ $f{samples} // [] });
    my @msgs;
    for my $m (3 .. $n) {
        my @chunk = @stream[ ($m - 3) * 29 .. ($m - 3) * 29 + 28 ];
        push @msgs, frame($m, [ map { $_ // 0xFF } @chunk ]);
    }
    return @msgs;
}

sub test_message1 (%f) {
    my @b = (0) x 31;
    @b[3 .. 5] = map { hex } ($f{firmware} // '062608') =~ /(..)/g;
    _put16(\@b, 6, $f{float_id} // 4321);
    _put16(\@b, 8, $f{seconds} // 3600);
    _put16(\@b, 10, $f{status} // 0x0060);
    _put16(\@b, 12, enc_p($f{pressure} // 0.4));
    @b[14 .. 17] = (0x56, 150, 0xBB, 11);
    _put16(\@b, 18, 230);
    _put16(\@b, 20, 10000);
    @b[22 .. 26] = (66, 10, 0x50, 9, 124);
    _put16(\@b, 27, 20000);
    @b[29, 30] = (16, 254);
    return frame(1, [ @b[2 .. 30] ]);
}

# Test message 2 from the settings; layout 'V1', '061810' or '071412'.
sub test_message2 ($layout, %f) {
    my @b = (0) x 31;
    my $fw = $layout eq 'V1' ? ($f{firmware} // '062608') : $layout;
    @b[3 .. 5] = map { hex } $fw =~ /(..)/g;
    @b[6 .. 9] = (227, 9, 16, 0);
    my ($serial, $epoch, $tod);
    if ($layout eq 'V1') { @b[10 .. 13] = (6, 5, 4, 30); ($serial, $epoch, $tod) = (14, 18, 22) }
    else {
        @b[10 .. 14] = (20, 6, 5, 4, 30);
        if ($layout eq '071412') { @b[15 .. 17] = (0x12, 0x34, 0x56); ($serial, $epoch, $tod) = (18, 22, 26) }
        else                     { ($serial, $epoch, $tod) = (15, 19, 23) }
    }
    _put16(\@b, $serial, 2345);
    _put16(\@b, $serial + 2, 312);
    my $e = $f{epoch} // 1_256_000_000;
    @b[ $epoch .. $epoch + 3 ] = map { ($e >> (8 * $_)) & 0xFF } 0 .. 3;
    _put16(\@b, $tod, $f{time_of_day} // 0xFFFE);
    return frame(2, [ @b[2 .. 30] ]);
}

# ---- listings ------------------------------------------------------------------

# Bytes, or { raw => [ 'tokens' ] } for values that are not bytes.
sub _values ($bytes) {
    return ref $bytes eq 'HASH' ? @{ $bytes->{raw} } : map { sprintf '%02X', $_ } @$bytes;
}

# passes: [ { id, sat, class, time, lat, lon, program, messages => [ [ time, copies, bytes ] ] } ]
sub listing_text (@passes) {
    my $t = '';
    for my $p (@passes) {
        my @m = @{ $p->{messages} // [] };
        my $lines = 1;
        $lines += 1 + int((_values($_->[2]) - 1) / 4) for @m;
        $t .= sprintf '%05d %s %3d %2d %s', $p->{program} // 1234, $p->{id} // '18862', $lines,
            $p->{sensors} // 31, $p->{sat} // 'M';
        $t .= sprintf ' %s %s %7.3f %8.3f  0.000 401650578', $p->{class} // '2', $p->{time},
            $p->{lat}, $p->{lon} if defined $p->{lat};
        $t .= "\n";
        for my $m (@m) {
            my ($time, $copies, $bytes) = @$m;
            my @v = _values($bytes);
            my @rows;
            push @rows, [ splice @v, 0, 4 ] while @v;
            $t .= sprintf "      %s %2d  %s\n", $time, $copies, join('', map { sprintf '%13s', $_ } @{ shift @rows // [] });
            $t .= sprintf "%31s%s\n", '', join('', map { sprintf '%13s', $_ } @$_) for @rows;
        }
    }
    return $t;
}

# ---- the window's summary reader -----------------------------------------------

# Reads a summary as the window does (see THE SUMMARY in Tolvane::Output):
# a header line, one dropped line, body lines up to the first empty line or
# the end of the text.  Returns { position,
# counts, properties, argos_id_lines, argosid } with the panel lines.
sub read_summary ($text) {
    my @lines = split /\r?\n/, $text, -1;
    pop @lines if @lines && $lines[-1] eq '' && $text =~ /\n\z/;
    my %panel = (position => [], counts => [], properties => [], argos_id_lines => []);
    my $argosid;
    my %target = ('Position Information Summary' => 'position', 'Message Counts' => 'counts',
                  'Float Properties' => 'properties', 'Service Argos ID' => 'argos');
    while (@lines) {
        my $t = $target{ shift @lines } or next;
        shift @lines;
        while (@lines && length(my $b = shift @lines)) {
            if ($t eq 'argos') {
                push @{ $panel{properties} }, 'Service Argos ID               : ' . $b;
                push @{ $panel{argos_id_lines} }, $b;
                $argosid = $b;
            }
            else { push @{ $panel{$t} }, $b }
        }
    }
    return { %panel, argosid => $argosid };
}

# The float type that the summary's first line offers instead, or undef.
sub suggested_type ($text) {
    return $text =~ /\ASuggested float type: (APEX V1|APEX V2|PROVOR SBE STANDARD)\n/ ? $1 : undef;
}

# Stricter than the window: the whole file must be known sections, each
# closed by an empty line, after at most a first line that suggests a float
# type.  Returns [ [ header, column line, body lines ] ].
sub summary_sections ($text) {
    my @lines = split /\n/, $text, -1;
    die "summary does not end with a line break\n" unless @lines && pop(@lines) eq '';
    shift @lines if defined suggested_type($text);
    my %known = map { $_ => 1 } 'Position Information Summary', 'Message Counts',
                                'Float Properties', 'Service Argos ID';
    my @sections;
    while (@lines) {
        my $h = shift @lines;
        die "line outside a section: '$h'\n" unless $known{$h};
        die "section $h has no column line\n" unless @lines;
        my $cols = shift @lines;
        my @body;
        while (1) {
            die "section $h is not closed by an empty line\n" unless @lines;
            my $l = shift @lines;
            last if $l eq '';
            die "carriage return in section $h\n" if $l =~ /\r/;
            push @body, $l;
        }
        push @sections, [ $h, $cols, \@body ];
    }
    return \@sections;
}

# ---- XML -------------------------------------------------------------------------

# Returns undef for a well-formed document, else what is wrong.  Enough of
# XML 1.0 for generated SVG: declaration, elements, attributes, text, entities.
sub xml_problem ($x) {
    return 'no XML declaration' unless $x =~ s/\A<\?xml[^>]*\?>\s*//;
    my @open;
    my $root_done = 0;
    while (length $x) {
        if ($x =~ s/\A<!--.*?-->//s) { next }
        if ($x =~ s{\A</([A-Za-z_][\w.:-]*)\s*>}{}) {
            my $want = pop @open // return "close tag </$1> without an open element";
            return "</$1> closes <$want>" unless $want eq $1;
            $root_done = 1 unless @open;
            next;
        }
        if ($x =~ s{\A<([A-Za-z_][\w.:-]*)((?:\s+[A-Za-z_][\w.:-]*\s*=\s*(?:"[^"<]*"|'[^'<]*'))*)\s*(/?)>}{}) {
            my ($name, $attrs, $empty) = ($1, $2, $3);
            return "second root element <$name>" if $root_done;
            my %seen;
            while ($attrs =~ /([A-Za-z_][\w.:-]*)\s*=\s*(?:"([^"]*)"|'([^']*)')/g) {
                return "attribute $1 twice in <$name>" if $seen{$1}++;
                my $v = $2 // $3;
                return "bad entity in attribute $1" if $v =~ /&(?!(?:amp|lt|gt|quot|apos|#\d+|#x[0-9A-Fa-f]+);)/;
            }
            if ($empty) { $root_done = 1 unless @open } else { push @open, $name }
            next;
        }
        if ($x =~ s/\A([^<]+)//) {
            my $text = $1;
            return 'text outside the root element' if !@open && $text =~ /\S/;
            return 'bad entity in text' if $text =~ /&(?!(?:amp|lt|gt|quot|apos|#\d+|#x[0-9A-Fa-f]+);)/;
            next;
        }
        return 'malformed markup near: ' . substr($x, 0, 40);
    }
    return "unclosed <$open[-1]>" if @open;
    return 'no root element' unless $root_done;
    return undef;
}

# ---- running the scripts -----------------------------------------------------------

sub scratch_dir () { tempdir(CLEANUP => 1) }

# Runs a decoder script as the window does: from a directory that holds
# links to the scripts.  Returns (exit status, stderr text).
sub run_script ($dir, $script, @args) {
    for my $s (qw(APEXreader-v1.pl APEXreader-v2.pl PROVORreader-SBE-standard.pl runner.pl)) {
        my $link = "$dir/$s";
        symlink(decoders_dir() . "/$s", $link) or die "symlink $link: $!" unless -l $link;
    }
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        chdir $dir or die;
        open STDERR, '>', "$dir/.stderr" or die;
        open STDOUT, '>', "$dir/.stdout" or die;
        exec $^X, $script, @args or die "exec: $!";
    }
    waitpid $pid, 0;
    my $rc = $? >> 8;
    my $err = -e "$dir/.stderr" ? slurp("$dir/.stderr") : '';
    unlink "$dir/.stderr", "$dir/.stdout";
    return ($rc, $err);
}

1;
