package Tolvane::Form::Mime;

# A listing in an e-mail saved whole, or its attachment, whose body went as
# quoted-printable (blanks at line ends as "=20", long lines broken with a
# "=") or base64: each such body becomes the text that it carries.

use v5.36;
use MIME::Base64 ();
use MIME::QuotedPrint ();

my $FIELD = qr/^Content-Transfer-Encoding:[ \t]*(quoted-printable|base64)[ \t]*\r?$/mi;
my $BASE64_LINE = qr/^[A-Za-z0-9+\/=]*[ \t]*\r?\n?\z/;

# A decoded attachment is taken when it is text: no NUL, and hardly a
# control character besides line ends, tabs and form feeds.
sub _is_text ($bytes) {
    return 0 if index($bytes, "\0") >= 0;
    my $controls = $bytes =~ tr/\x01-\x08\x0B\x0E-\x1F\x7F//;
    return $controls * 100 <= length $bytes;
}

# Decodes each body that a header field says is quoted-printable or base64,
# in place, and says of each that it is 8bit now, so that the text reads
# the same when decoded again.  Returns how many it decoded.  A body runs
# from the blank line after its header to a MIME boundary, an mbox "From "
# line, the next such field or the end; a base64 body also stops at its
# first line that is no base64.  A base64 body that is not text stays.
sub decode_bodies {    # ($text), not copied: it may be large
    my %boundary;
    while ($_[0] =~ /boundary=(?:"([^"\r\n]+)"|([^\s;"]+))/gi) { $boundary{"--" . ($1 // $2)} = 1 }
    my (@fields, $decoded);
    push @fields, [ $-[0], $+[0], lc $1 ] while $_[0] =~ /$FIELD/g;
    my $out = '';
    my $at = 0;
    for my $i (0 .. $#fields) {
        my ($start, $end, $how) = @{ $fields[$i] };
        my $limit = $i < $#fields ? $fields[ $i + 1 ][0] : length $_[0];
        # The body starts after the header's first blank line.
        my ($line, $body) = (index($_[0], "\n", $end) + 1);
        while ($line > 0 && $line < $limit) {
            my $next = index($_[0], "\n", $line);
            my $length = ($next < 0 ? length $_[0] : $next) - $line;
            if (substr($_[0], $line, $length) =~ /^[ \t]*\r?\z/) { $body = $line + $length + 1; last }
            $line = $next + 1;
        }
        next unless defined $body && $body < $limit;
        my $stop = $body;
        while ($stop < $limit) {
            my $next = index($_[0], "\n", $stop);
            $next = $next < 0 ? length $_[0] : $next + 1;
            my $line = substr $_[0], $stop, $next - $stop;
            last if substr($line, 0, 2) eq '--' && $boundary{ $line =~ s/--[ \t]*\r?\n?\z|[ \t]*\r?\n?\z//r }
                 || substr($line, 0, 5) eq 'From '
                 || $how eq 'base64' && $line !~ $BASE64_LINE;
            $stop = $next;
        }
        $stop = $limit if $stop > $limit;
        my $text = substr $_[0], $body, $stop - $body;
        if ($how eq 'base64') {
            $text = MIME::Base64::decode_base64($text);
            next unless length $text && _is_text($text);
        }
        else {
            $text =~ s/\r\n/\n/g;
            $text = MIME::QuotedPrint::decode_qp($text);
        }
        $text .= "\n" if length $text && substr($text, -1) ne "\n";
        $out .= substr($_[0], $at, $start - $at) . "Content-Transfer-Encoding: 8bit"
              . substr($_[0], $end, $body - $end) . $text;
        $at = $stop;
        $decoded++;
    }
    return 0 unless $decoded;
    $_[0] = $out . substr($_[0], $at);
    return $decoded;
}

1;
