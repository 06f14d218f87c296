#pragma once

#include "fleet_source.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <optional>

namespace fleet {

// A float's usual time between surfacings: the median of the intervals
// between its last few surfacings (`times` in time order); none with fewer
// than two surfacings.
std::optional<qint64> usualCycleSeconds(const QList<QDateTime> &times);
// Overdue: silent for longer than the usual cycle plus a quarter of it and
// half a day, since a surfacing's passes spread over hours.
bool isOverdue(const QDateTime &lastReport, std::optional<qint64> usualCycle, const QDateTime &now);
// "3 d 4 h", "5 h 10 min", "12 min", "now".
QString ageText(qint64 seconds);

struct FleetRow
{
    history::FloatSummary summary;
    std::optional<qint64> usualCycle; // seconds
};

// The usual cycle of each of the floats, read from the source (on a worker
// thread): the fleet table shows the floats first and marks the overdue
// ones once these are in, since they take a float's surfacings each.
QHash<QString, std::optional<qint64>> usualCycles(const FleetSource &source, const QStringList &argosIds);

class FleetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ArgosId, FloatId, Type, Cycles, LastReport, Age, LastPosition, HealthMark, ColumnCount };
    enum Role { SortRole = Qt::UserRole, OverdueRole, ArgosIdRole };

    using QAbstractTableModel::QAbstractTableModel;

    // The floats; the usual cycles known of them stay.
    void setRows(const QList<FleetRow> &rows);
    void setUsualCycles(const QHash<QString, std::optional<qint64>> &cycles);
    // The time that ages and overdue marks are measured to.
    void setNow(const QDateTime &now);
    const QList<FleetRow> &rows() const { return rows_; }
    int rowOf(const QString &argosId) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<FleetRow> rows_;
    QDateTime now_ = QDateTime::currentDateTimeUtc();
};

// Sorts on FleetModel::SortRole and keeps the rows whose Argos or float ID
// contains the typed text.
class FleetFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit FleetFilterModel(QObject *parent = nullptr);
    void setIdFilter(const QString &text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString id_;
};

QString positionText(const history::Fix &fix);
QString healthText(history::Health health);

} // namespace fleet
