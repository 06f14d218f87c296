#pragma once

#include "engineering.h"

#include <QAbstractTableModel>

namespace fleet {

// One row per surfacing of a float, in time order: its identity, message
// counts and warnings, then its engineering values.
class CyclesModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Time, Profile, FirstFix, Class, Messages, Missing, Warnings, FixedColumns };

    using QAbstractTableModel::QAbstractTableModel;

    void setSurfacings(const QList<history::Surfacing> &surfacings);
    const QList<EngineeringColumn> &engineering() const { return columns_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<history::Surfacing> surfacings_;
    QList<EngineeringColumn> columns_;
};

} // namespace fleet
