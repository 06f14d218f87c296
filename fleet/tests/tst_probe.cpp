#include "cycles_model.h"
#include "fleet_fixture.h"
#include "fleet_window.h"
#include <QHeaderView>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
using namespace fleet;
class Probe : public QObject
{
    Q_OBJECT
private slots:
    void widths()
    {
        QStandardPaths::setTestModeEnabled(true);
        auto source = std::make_shared<MemorySource>();
        fixture::fillFleet(*source, 20, 30, QDateTime::currentDateTimeUtc());
        FleetWindow window(source);
        QSignalSpy loaded(&window, &FleetWindow::floatLoaded);
        window.show();
        QVERIFY(loaded.wait(5000));
        window.fleetTable()->setColumnWidth(FleetModel::LastPosition, 300);
        window.cyclesTable()->setColumnWidth(CyclesModel::Warnings, 40);
        window.cyclesTable()->setColumnWidth(CyclesModel::FirstFix, 250);
        fixture::FloatPlan other; other.argosId = "5"; fixture::put(*source, other);
        QSignalSpy fleet(&window, &FleetWindow::fleetLoaded);
        QVERIFY(fleet.wait(5000));
        QVERIFY(loaded.wait(5000));
        qInfo() << window.fleetTable()->columnWidth(FleetModel::LastPosition) << window.cyclesTable()->columnWidth(CyclesModel::Warnings)
                << window.cyclesTable()->columnWidth(CyclesModel::FirstFix);
    }
};
QTEST_MAIN(Probe)
#include "tst_probe.moc"
