#include "fleet_source.h"

namespace fleet {

QList<QDateTime> FleetSource::surfacingTimes(const QString &argosId, QString *error) const
{
    QList<QDateTime> times;
    for (const history::Surfacing &s : surfacings(argosId, error))
        times.append(s.firstMessage);
    return times;
}

QStringList FleetSource::passTexts(qint64, QString *) const
{
    return {};
}

void MemorySource::put(const history::FloatSummary &summary, const QList<history::Surfacing> &surfacings)
{
    {
        QMutexLocker lock(&mutex_);
        auto same = [&](const history::FloatSummary &f) { return f.argosId == summary.argosId; };
        floats_.removeIf(same);
        floats_.append(summary);
        surfacings_.insert(summary.argosId, surfacings);
    }
    emit changed();
}

QList<history::FloatSummary> MemorySource::floats(QString *) const
{
    QMutexLocker lock(&mutex_);
    return floats_;
}

QList<history::Surfacing> MemorySource::surfacings(const QString &argosId, QString *error) const
{
    QMutexLocker lock(&mutex_);
    const auto found = surfacings_.constFind(argosId);
    if (found == surfacings_.cend()) {
        if (error)
            *error = QStringLiteral("Float %1 is not in the history.").arg(argosId);
        return {};
    }
    return *found;
}

} // namespace fleet
