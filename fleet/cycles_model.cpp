#include "cycles_model.h"

#include "fleet_model.h"

namespace fleet {

void CyclesModel::setSurfacings(const QList<history::Surfacing> &surfacings)
{
    beginResetModel();
    surfacings_ = surfacings;
    columns_ = engineeringColumns(surfacings);
    endResetModel();
}

int CyclesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(surfacings_.size());
}

int CyclesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : FixedColumns + int(columns_.size());
}

QVariant CyclesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= surfacings_.size())
        return {};
    const history::Surfacing &s = surfacings_[index.row()];
    const int column = index.column();
    const history::Fix *fix = s.firstGoodFix();

    if (role == Qt::TextAlignmentRole)
        return column == Time || column == FirstFix || column == Warnings ? QVariant()
                                                                          : QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    if (role == Qt::ToolTipRole && column == Warnings && !s.warnings.isEmpty())
        return s.warnings.join(u'\n');
    if (role != Qt::DisplayRole)
        return {};

    switch (column) {
    case Time: return s.firstMessage.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case Profile: return s.profileNumber ? QVariant(*s.profileNumber) : QVariant(QString());
    case FirstFix: return fix ? positionText(*fix) : QString();
    case Class: return fix ? fix->locationClass : QString();
    case Messages: return s.counts.counted ? QStringLiteral("%1/%2").arg(s.counts.good).arg(s.counts.expected) : QString();
    case Missing: return s.counts.counted ? QVariant(s.counts.missing) : QVariant(QString());
    case Warnings: return s.warnings.join(QStringLiteral("; "));
    }
    const EngineeringColumn &c = columns_.value(column - FixedColumns);
    const history::Property *p = s.property(c.key);
    return p && p->value ? QString::number(*p->value, 'g', 6) : QString();
}

QVariant CyclesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const fixed[FixedColumns] = {"Surfacing (UTC)", "Profile", "First fix", "Class",
                                                    "Good/expected", "Missing", "Warnings"};
    if (section < FixedColumns)
        return QString::fromLatin1(fixed[section]);
    const EngineeringColumn &c = columns_.value(section - FixedColumns);
    return c.unit.isEmpty() ? c.name : QStringLiteral("%1 (%2)").arg(c.name, c.unit);
}

} // namespace fleet
