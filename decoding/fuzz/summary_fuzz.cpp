// Feeds arbitrary bytes to the summary reader. Besides not crashing (and not
// hanging, which libFuzzer's -timeout catches), the result must not depend on
// whether the decoder ended its lines with LF or CR LF.
#include "summary_reader.h"

#include <QBuffer>

#include <cstdlib>

namespace {

Summary read(const QByteArray &bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QTextStream in(&buffer);
    in.setEncoding(QStringConverter::Utf8);
    return readSummary(in);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray lf(reinterpret_cast<const char *>(data), qsizetype(size));
    lf.replace('\r', QByteArray());
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");

    const Summary fromLf = read(lf);
    if (!(read(crlf) == fromLf))
        std::abort();
    return 0;
}
