#include "summary_reader.h"

namespace {

// Reads the rest of a section after its header: drops one line, then hands
// each body line to `add` up to the first empty line or the end of the text.
template <typename Add>
void readSection(QTextStream &in, const std::atomic<bool> *stop, Add add)
{
    if (in.atEnd())
        return;
    in.readLine();
    while (!in.atEnd() && !(stop && stop->load(std::memory_order_relaxed))) {
        const QString line = in.readLine();
        if (line.isEmpty())
            return;
        add(line);
    }
}

void appendLine(QString &panel, const QString &line)
{
    panel += line;
    panel += QLatin1Char('\n');
}

} // namespace

Summary readSummary(QTextStream &in, const std::atomic<bool> *stop)
{
    Summary summary;
    const QString prefix = QString::fromLatin1(argosIdPrefix);

    // One section per header line at most: a section ends on an empty line
    // (or the end of the text), which matches no header.
    while (!in.atEnd() && !(stop && stop->load(std::memory_order_relaxed))) {
        const QString line = in.readLine();
        if (line == u"Position Information Summary") {
            readSection(in, stop, [&](const QString &body) { appendLine(summary.positions, body); });
        } else if (line == u"Message Counts") {
            readSection(in, stop, [&](const QString &body) { appendLine(summary.messageCounts, body); });
        } else if (line == u"Float Properties") {
            readSection(in, stop, [&](const QString &body) { appendLine(summary.floatStatus, body); });
        } else if (line == u"Service Argos ID") {
            readSection(in, stop, [&](const QString &body) {
                appendLine(summary.floatStatus, prefix + body);
                summary.argosIds << body;
            });
        } else if (line.startsWith(QLatin1String(suggestedFloatTypePrefix))) {
            summary.suggestedFloatType = line.mid(qsizetype(sizeof suggestedFloatTypePrefix) - 1).trimmed();
        }
    }
    return summary;
}
