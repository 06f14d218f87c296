#include "history_hook.h"

#include "main_form.h"
#include "recorder.h"

namespace {

QString counted(int n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// The recorder's status line, "History: 11111: surfacing ... recorded, ...;
// 22222: ...", in the forms the window chooses from: whole, a count for
// each float, a count for the run.
struct Note
{
    QStringList forms;
    QString details;
};

Note noteOf(const QString &status, bool ok)
{
    const QString prefix = QStringLiteral("History: ");
    if (!ok || !status.startsWith(prefix))
        return {{status}, status};
    const QStringList lines = status.mid(prefix.size()).split(QStringLiteral("; "));
    struct Float
    {
        QString argosId;
        int added = 0;
        int updated = 0;
        QStringList other;
    };
    QList<Float> floats;
    int added = 0, updated = 0;
    for (const QString &line : lines) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        const QString id = line.left(std::max<qsizetype>(colon, 0));
        const QString what = colon < 0 ? line : line.mid(colon + 2);
        auto f = std::find_if(floats.begin(), floats.end(), [&](const Float &known) { return known.argosId == id; });
        if (f == floats.end())
            f = floats.insert(floats.end(), Float{id, 0, 0, {}});
        if (what.startsWith(QLatin1String("surfacing ")) && what.section(u',', 0, 0).endsWith(QLatin1String(" recorded")))
            ++f->added, ++added;
        else if (what.startsWith(QLatin1String("surfacing ")))
            ++f->updated, ++updated;
        else
            f->other << what.section(u':', 0, 0);
    }
    QStringList perFloat;
    for (const Float &f : std::as_const(floats)) {
        QStringList parts;
        if (f.added)
            parts << QStringLiteral("%1 new").arg(f.added);
        if (f.updated)
            parts << QStringLiteral("%1 updated").arg(f.updated);
        parts += f.other;
        perFloat << (f.argosId.isEmpty() ? QString() : f.argosId + QStringLiteral(": ")) + parts.join(QStringLiteral(", "));
    }
    QStringList counts;
    if (added)
        counts << counted(added, "new surfacing", "new surfacings");
    if (updated)
        counts << QStringLiteral("%1 updated").arg(updated);
    if (counts.isEmpty())
        counts << QStringLiteral("nothing new");
    const QString total = prefix + counted(int(floats.size()), "float", "floats") + QStringLiteral(", ") + counts.join(QStringLiteral(", "));
    return {{status, prefix + perFloat.join(QStringLiteral("; ")), total},
            QStringLiteral("History:\n") + lines.join(u'\n')};
}

} // namespace

void recordRunsOf(MainForm &form, history::Recorder &recorder)
{
    QObject::connect(&form, &MainForm::runCompleted, &recorder, &history::Recorder::recordRun);
    QObject::connect(&recorder, &history::Recorder::recorded, &form,
                     [&form, &recorder](const QString &status, bool ok, int run) {
        Note note = noteOf(status, ok);
        // Another run started since: the word is not on the run in the panels.
        if (run < recorder.runsGiven() || form.isRunning()) {
            const QString earlier = QStringLiteral("The run before: ");
            for (QString &text : note.forms)
                text.prepend(earlier);
            note.details.prepend(earlier);
        }
        form.setRunNote(note.forms, note.details);
    });
}
