#include "fleet_model.h"

#include <QBrush>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <algorithm>

namespace fleet {

namespace {
constexpr int intervalsConsidered = 6;
constexpr qint64 graceSeconds = 12 * 3600;
} // namespace

std::optional<qint64> usualCycleSeconds(const QList<QDateTime> &times)
{
    QList<qint64> intervals;
    const qsizetype first = std::max<qsizetype>(1, times.size() - intervalsConsidered);
    for (qsizetype i = first; i < times.size(); ++i)
        if (times[i - 1].isValid() && times[i].isValid())
            intervals.append(times[i - 1].secsTo(times[i]));
    if (intervals.isEmpty())
        return std::nullopt;
    std::sort(intervals.begin(), intervals.end());
    const qsizetype mid = intervals.size() / 2;
    return intervals.size() % 2 ? intervals[mid] : (intervals[mid - 1] + intervals[mid]) / 2;
}

bool isOverdue(const QDateTime &lastReport, std::optional<qint64> usualCycle, const QDateTime &now)
{
    if (!usualCycle || *usualCycle <= 0 || !lastReport.isValid())
        return false;
    return lastReport.secsTo(now) > *usualCycle + *usualCycle / 4 + graceSeconds;
}

QString ageText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("now");
    const qint64 minutes = seconds / 60, hours = minutes / 60, days = hours / 24;
    if (days > 0)
        return QStringLiteral("%1 d %2 h").arg(days).arg(hours % 24);
    if (hours > 0)
        return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes % 60);
    return QStringLiteral("%1 min").arg(minutes);
}

QString positionText(const history::Fix &fix)
{
    return QStringLiteral("%1, %2")
        .arg(QString::number(fix.latitude, 'f', 3), QString::number(fix.longitude, 'f', 3));
}

QString healthText(history::Health health)
{
    switch (health) {
    case history::Health::Good:
        return {};
    case history::Health::Warning:
        return QStringLiteral("warning");
    case history::Health::MissingMessages:
        return QStringLiteral("missing messages");
    }
    return {};
}

QHash<QString, std::optional<qint64>> usualCycles(const FleetSource &source, const QStringList &argosIds)
{
    QHash<QString, std::optional<qint64>> cycles;
    for (const QString &id : argosIds)
        cycles.insert(id, usualCycleSeconds(source.surfacingTimes(id)));
    return cycles;
}

void FleetModel::setRows(const QList<FleetRow> &rows)
{
    QHash<QString, std::optional<qint64>> known;
    for (const FleetRow &row : std::as_const(rows_))
        known.insert(row.summary.argosId, row.usualCycle);
    beginResetModel();
    rows_ = rows;
    for (FleetRow &row : rows_)
        if (!row.usualCycle)
            row.usualCycle = known.value(row.summary.argosId);
    endResetModel();
}

void FleetModel::setUsualCycles(const QHash<QString, std::optional<qint64>> &cycles)
{
    for (FleetRow &row : rows_)
        if (const auto found = cycles.constFind(row.summary.argosId); found != cycles.cend())
            row.usualCycle = *found;
    if (!rows_.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

void FleetModel::setNow(const QDateTime &now)
{
    now_ = now;
    if (!rows_.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

int FleetModel::rowOf(const QString &argosId) const
{
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (rows_[i].summary.argosId == argosId)
            return int(i);
    return -1;
}

int FleetModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int FleetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FleetModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const FleetRow &row = rows_[index.row()];
    const history::FloatSummary &f = row.summary;
    const bool overdue = isOverdue(f.lastReport, row.usualCycle, now_);
    const qint64 age = f.lastReport.isValid() ? f.lastReport.secsTo(now_) : -1;

    switch (role) {
    case ArgosIdRole:
        return f.argosId;
    case OverdueRole:
        return overdue;
    case Qt::DisplayRole:
        switch (index.column()) {
        case ArgosId: return f.argosId;
        case FloatId: return f.floatId;
        case Type: return f.floatType;
        case Cycles: return f.surfacings;
        case LastReport: return f.lastReport.isValid() ? f.lastReport.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
        case Age:
            if (age < 0)
                return QString();
            return overdue ? QStringLiteral("%1 overdue").arg(ageText(age)) : ageText(age);
        case LastPosition: return f.lastFix ? positionText(*f.lastFix) : QString();
        case HealthMark: return healthText(f.health);
        }
        return {};
    case SortRole:
        switch (index.column()) {
        case ArgosId:
        case FloatId: {
            // Argos and float IDs are numbers of different lengths: sort them as numbers.
            const QString &id = index.column() == ArgosId ? f.argosId : f.floatId;
            bool ok = false;
            const qlonglong n = id.toLongLong(&ok);
            return ok ? QVariant(n) : QVariant(id);
        }
        case Type: return f.floatType;
        case Cycles: return f.surfacings;
        case LastReport: return f.lastReport;
        case Age: return age;
        case LastPosition: return f.lastFix ? f.lastFix->latitude : -1000.0;
        case HealthMark: return int(f.health);
        }
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == Cycles)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::ForegroundRole:
        if ((index.column() == Age && overdue) || (index.column() == HealthMark && f.health != history::Health::Good)) {
            // Legible on light and dark bases alike.
            const bool dark = QGuiApplication::palette().color(QPalette::Base).lightness() < 128;
            if (index.column() == HealthMark && f.health == history::Health::Warning)
                return QBrush(dark ? QColor(255, 200, 80) : QColor(160, 100, 0));
            return QBrush(dark ? QColor(255, 120, 110) : QColor(190, 20, 20));
        }
        return {};
    case Qt::DecorationRole:
        // The marks again beside the ID, where a narrow table still shows them.
        if (index.column() == ArgosId) {
            QPixmap dot(10, 10);
            dot.fill(Qt::transparent); // the IDs stay aligned where there is no mark
            if (!overdue && f.health == history::Health::Good)
                return dot;
            const bool dark = QGuiApplication::palette().color(QPalette::Base).lightness() < 128;
            const bool bad = overdue || f.health == history::Health::MissingMessages;
            const QColor colour = bad ? (dark ? QColor(255, 120, 110) : QColor(190, 20, 20))
                                      : (dark ? QColor(255, 200, 80) : QColor(200, 130, 0));
            QPainter painter(&dot);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(QRectF(1, 1, 8, 8));
            return dot;
        }
        return {};
    case Qt::ToolTipRole:
        if (index.column() == ArgosId && (overdue || f.health != history::Health::Good)) {
            QStringList marks;
            if (f.health != history::Health::Good)
                marks.append(healthText(f.health));
            if (overdue)
                marks.append(QStringLiteral("overdue"));
            return marks.join(QStringLiteral(", "));
        }
        if (index.column() == Age && row.usualCycle)
            return QStringLiteral("Usual cycle: %1").arg(ageText(*row.usualCycle));
        return {};
    }
    return {};
}

QVariant FleetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const names[ColumnCount] = {"Argos ID", "Float ID", "Type", "Cycles", "Last report (UTC)",
                                                   "Ago", "Last position", "Health"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

FleetFilterModel::FleetFilterModel(QObject *parent) : QSortFilterProxyModel(parent)
{
    setSortRole(FleetModel::SortRole);
}

void FleetFilterModel::setIdFilter(const QString &text)
{
    id_ = text.trimmed();
    invalidateFilter();
}

bool FleetFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QString &text = id_;
    if (text.isEmpty())
        return true;
    for (int column : {FleetModel::ArgosId, FleetModel::FloatId}) {
        const QString id = sourceModel()->index(sourceRow, column, sourceParent).data().toString();
        if (id.contains(text, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace fleet
