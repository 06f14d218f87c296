// The Float History window on Qt's offscreen platform, reading floats made
// up in code.

#include "chart_style.h"
#include "cycles_model.h"
#include "engineering.h"
#include "file_size_limit.h"
#include "fleet_fixture.h"
#include "fleet_window.h"
#include "profiles_view.h"
#include "track_view.h"
#include "trends_view.h"

#include <QApplication>
#include <QFileDialog>
#include <QImageReader>
#include <QStatusBar>
#include <QHeaderView>
#include <QWheelEvent>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWaitCondition>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QLabel>
#include <QTextDocumentFragment>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include <cerrno>
#include <cstring>
#include <ctime>

using namespace fleet;

namespace {

const QDateTime now = QDateTime::currentDateTimeUtc();

// Three floats: one on time, one silent for long past its cycle, one
// crossing the antimeridian with missing messages in its latest cycle.
std::shared_ptr<MemorySource> threeFloats()
{
    auto source = std::make_shared<MemorySource>();
    fixture::FloatPlan onTime;
    onTime.argosId = QStringLiteral("18862");
    onTime.floatId = QStringLiteral("3900123");
    onTime.cycles = 13;
    onTime.start = now.addSecs(-onTime.cycleSeconds * 12 - 3 * 86400);
    fixture::put(*source, onTime);

    fixture::FloatPlan silent;
    silent.argosId = QStringLiteral("9011");
    silent.floatType = QStringLiteral("PROVOR SBE STANDARD");
    silent.cycles = 5;
    silent.cycleSeconds = 5 * 86400;
    silent.start = now.addSecs(-silent.cycleSeconds * 4 - 30 * 86400);
    fixture::put(*source, silent);

    fixture::FloatPlan crossing;
    crossing.argosId = QStringLiteral("123456");
    crossing.floatType = QStringLiteral("APEX V2");
    crossing.cycles = 4; // the fourth misses a message
    crossing.longitude = 179.3; // no fix falls on the antimeridian itself
    crossing.driftEast = 0.4;
    crossing.start = now.addSecs(-crossing.cycleSeconds * 3 - 86400);
    fixture::put(*source, crossing);
    return source;
}

// Chooses the menu item, then in its save dialog the filter and the name,
// as typed, and accepts.
void saveThroughTheDialog(FleetWindow &window, const QString &item, const QString &filter, const QString &path)
{
    QAction *action = nullptr;
    for (QAction *a : window.findChildren<QAction *>())
        if (a->text() == item)
            action = a;
    QVERIFY(action);
    action->trigger();
    QFileDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<QFileDialog *>()) && dialog->isVisible());
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    dialog->selectNameFilter(filter);
    QCOMPARE(dialog->selectedNameFilter(), filter);
    dialog->setDirectory(QFileInfo(path).absolutePath());
    dialog->selectFile(QFileInfo(path).fileName());
    QMetaObject::invokeMethod(dialog, "accept"); // as Save does
    QTRY_VERIFY(!window.findChild<QFileDialog *>());
}

QStringList column(QAbstractItemModel *model, int c)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out.append(model->index(r, c).data().toString());
    return out;
}

// Floats in memory whose reads can be held, as a busy store or a slow
// server holds them, to see what the window does meanwhile.
class HeldSource : public MemorySource
{
public:
    using MemorySource::MemorySource;

    // While held, reads of the fleet (or of the one float) wait.
    void holdFleet(bool hold) { set(fleetHeld_, hold); }
    void holdFloat(const QString &argosId) { QMutexLocker lock(&mutex_); heldFloat_ = argosId; }
    // Reads of the float's cycles fail, as on a store that is locked just then.
    void failFloat(const QString &argosId) { QMutexLocker lock(&mutex_); failedFloat_ = argosId; }
    void releaseFloat() { QMutexLocker lock(&mutex_); heldFloat_.clear(); wake_.wakeAll(); }
    int fleetReadsWaiting() const { return fleetWaiting_.loadAcquire(); }
    int floatReadsWaiting() const { return floatWaiting_.loadAcquire(); }

    QList<history::FloatSummary> floats(QString *error = nullptr) const override
    {
        wait([this] { return fleetHeld_; }, fleetWaiting_);
        return MemorySource::floats(error);
    }
    QList<history::Surfacing> surfacings(const QString &argosId, QString *error = nullptr) const override
    {
        wait([this, argosId] { return heldFloat_ == argosId; }, floatWaiting_);
        {
            QMutexLocker lock(&mutex_);
            if (argosId == failedFloat_) {
                if (error)
                    *error = QStringLiteral("database is locked");
                return {};
            }
        }
        if (error)
            error->clear(); // as the store's reads say that each went well
        return MemorySource::surfacings(argosId, error);
    }

private:
    void set(bool &flag, bool value)
    {
        QMutexLocker lock(&mutex_);
        flag = value;
        wake_.wakeAll();
    }
    template <typename Held>
    void wait(Held held, QAtomicInt &waiting) const
    {
        QMutexLocker lock(&mutex_);
        if (!held())
            return;
        waiting.ref();
        while (held())
            wake_.wait(&mutex_);
        waiting.deref();
    }

    mutable QMutex mutex_;
    mutable QWaitCondition wake_;
    bool fleetHeld_ = false;
    QString heldFloat_, failedFloat_;
    mutable QAtomicInt fleetWaiting_, floatWaiting_;
};

// Three floats of the usual plan, each with its last cycle about now.
std::shared_ptr<HeldSource> heldFleet()
{
    auto source = std::make_shared<HeldSource>();
    for (const char *id : {"9011", "18862", "123456"}) {
        fixture::FloatPlan plan;
        plan.argosId = QLatin1String(id);
        plan.start = now.addSecs(-plan.cycleSeconds * plan.cycles);
        fixture::put(*source, plan);
    }
    return source;
}

} // namespace

class FleetWindowTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void listsAndSortsTheFleet();
    void marksOverdueAndHealth();
    void filtersByTypedId();
    void choosingAFloatFillsTheTabs();
    void cyclesTableShowsEachSurfacing();
    void mapZoomsAndPansWithTheMouse();
    void mapShowsFixesInOnePlace();
    void mapOfATrackNearAPoleEndsAtThePole();
    void mapColoursRunOverTheGoodFixes();
    void profilesSayWhichCyclesHaveNoSamples();
    void profilesShowEverySampleOnThePressureAxis();
    void trendsOfOneCycleReadRight();
    void aLimitFarFromTheValuesTakesNoRoom();
    void trendsDateSurfacingsByTheirUtcDay();
    void selectionIsCarriedAcrossTabs();
    void readsAgainWhenTheSourceChanges();
    void theFloatShownStaysThoughTheFilterHidesIt();
    void aReloadLeavesTheMapAndTheCyclesWhereTheyWere();
    void theArrowKeysStepFromTheChosenCycle();
    void aFloatChosenWhileTheFleetIsReadStaysChosen();
    void savesViewsAsPngAndSvg();
    void rememberesSizeAndSplitter();
    void exportsTheSelectedFloats();
    void anExportThatCannotReadAFloatWritesNothing();
    void exportTakesTheFormatThatTheNameSays_data();
    void exportTakesTheFormatThatTheNameSays();
    void pictureTakesTheFormatThatTheNameSays_data();
    void pictureTakesTheFormatThatTheNameSays();
    void aSuffixAddedAsksBeforeReplacing();

private:
    // A shown window that has read the fleet and its first float.
    std::unique_ptr<FleetWindow> open(std::shared_ptr<FleetSource> source);
};

void FleetWindowTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("TolvaneTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_fleet_window"));
    QSettings().clear();
}

std::unique_ptr<FleetWindow> FleetWindowTest::open(std::shared_ptr<FleetSource> source)
{
    auto window = std::make_unique<FleetWindow>(std::move(source));
    QSignalSpy loaded(window.get(), &FleetWindow::floatLoaded);
    QSignalSpy marked(window.get(), &FleetWindow::overdueMarked);
    window->show();
    if (loaded.isEmpty())
        loaded.wait(5000);
    if (marked.isEmpty())
        marked.wait(5000);
    return window;
}

void FleetWindowTest::listsAndSortsTheFleet()
{
    auto source = threeFloats();
    auto window = open(source);
    QCOMPARE(window->windowTitle(), QStringLiteral("Float History"));
    QAbstractItemModel *table = window->fleetTable()->model();
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->columnCount(), int(FleetModel::ColumnCount));
    // Argos IDs sort as numbers.
    QCOMPARE(column(table, FleetModel::ArgosId), (QStringList{"9011", "18862", "123456"}));
    QCOMPARE(column(table, FleetModel::Type), (QStringList{"PROVOR SBE STANDARD", "APEX V1", "APEX V2"}));
    QCOMPARE(column(table, FleetModel::FloatId), (QStringList{"", "3900123", ""}));

    window->fleetTable()->sortByColumn(FleetModel::Cycles, Qt::DescendingOrder);
    QCOMPARE(column(table, FleetModel::Cycles), (QStringList{"13", "5", "4"}));
    window->fleetTable()->sortByColumn(FleetModel::LastReport, Qt::AscendingOrder);
    QCOMPARE(column(table, FleetModel::ArgosId), (QStringList{"9011", "18862", "123456"}));
    window->fleetTable()->sortByColumn(FleetModel::Type, Qt::DescendingOrder);
    QCOMPARE(column(table, FleetModel::ArgosId), (QStringList{"9011", "123456", "18862"}));

    const int row = column(table, FleetModel::ArgosId).indexOf(u"18862");
    const history::Fix last = fixture::surfacing([] {
        fixture::FloatPlan p;
        p.argosId = QStringLiteral("18862");
        return p;
    }(), 12).fixes.last();
    QCOMPARE(table->index(row, FleetModel::LastPosition).data().toString(),
             QStringLiteral("%1, %2").arg(last.latitude, 0, 'f', 3).arg(last.longitude, 0, 'f', 3));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$"))
                .match(table->index(row, FleetModel::LastReport).data().toString()).hasMatch());
    QCOMPARE(table->headerData(FleetModel::LastReport, Qt::Horizontal).toString(), QStringLiteral("Last report (UTC)"));

    // Float IDs sort as numbers too: an APEX sends its own as a number.
    fixture::FloatPlan shortId;
    shortId.argosId = QStringLiteral("777");
    shortId.floatId = QStringLiteral("987");
    QSignalSpy fleet(window.get(), &FleetWindow::fleetLoaded);
    fixture::put(*source, shortId);
    QVERIFY(fleet.wait(5000));
    window->fleetTable()->sortByColumn(FleetModel::FloatId, Qt::AscendingOrder);
    QCOMPARE(column(table, FleetModel::FloatId), (QStringList{"", "", "987", "3900123"}));
    window->fleetTable()->sortByColumn(FleetModel::FloatId, Qt::DescendingOrder);
    QCOMPARE(column(table, FleetModel::FloatId), (QStringList{"3900123", "987", "", ""}));
}

void FleetWindowTest::marksOverdueAndHealth()
{
    auto window = open(threeFloats());
    QAbstractItemModel *table = window->fleetTable()->model();
    const QStringList ids = column(table, FleetModel::ArgosId);
    auto cell = [&](const char *id, int c, int role = Qt::DisplayRole) {
        return table->index(ids.indexOf(QLatin1String(id)), c).data(role);
    };
    QVERIFY(!cell("18862", FleetModel::Age, FleetModel::OverdueRole).toBool());
    QVERIFY(cell("9011", FleetModel::Age, FleetModel::OverdueRole).toBool());
    QVERIFY(!cell("123456", FleetModel::Age, FleetModel::OverdueRole).toBool());
    QVERIFY2(cell("9011", FleetModel::Age).toString().endsWith(u" overdue"), qPrintable(cell("9011", FleetModel::Age).toString()));
    QVERIFY(cell("18862", FleetModel::Age).toString().startsWith(u"2 d "));
    QCOMPARE(cell("18862", FleetModel::HealthMark).toString(), QString());
    QCOMPARE(cell("123456", FleetModel::HealthMark).toString(), QStringLiteral("missing messages"));

    // Beside the ID too, where a narrow table still shows it.
    const QImage none = cell("18862", FleetModel::ArgosId, Qt::DecorationRole).value<QPixmap>().toImage();
    const QImage overdueMark = cell("9011", FleetModel::ArgosId, Qt::DecorationRole).value<QPixmap>().toImage();
    QCOMPARE(none.pixelColor(5, 5).alpha(), 0);
    QCOMPARE(overdueMark.pixelColor(5, 5).alpha(), 255);
    QCOMPARE(cell("9011", FleetModel::ArgosId, Qt::ToolTipRole).toString(), QStringLiteral("overdue"));
    QCOMPARE(cell("123456", FleetModel::ArgosId, Qt::ToolTipRole).toString(), QStringLiteral("missing messages"));

    // Time passing makes the punctual float overdue too.
    window->fleetModel()->setNow(now.addDays(20));
    QVERIFY(cell("18862", FleetModel::Age, FleetModel::OverdueRole).toBool());
}

void FleetWindowTest::filtersByTypedId()
{
    auto window = open(threeFloats());
    // The floats have the keys at first: the filter, a line edit, would
    // take the menu's Ctrl+E for itself on X11.
    QCOMPARE(window->focusWidget(), window->fleetTable());
    QTest::keyClicks(window->filter(), QStringLiteral("1886"));
    QCOMPARE(column(window->fleetTable()->model(), FleetModel::ArgosId), QStringList{"18862"});
    window->filter()->clear();
    QTest::keyClicks(window->filter(), QStringLiteral("390012")); // a float ID
    QCOMPARE(column(window->fleetTable()->model(), FleetModel::ArgosId), QStringList{"18862"});
    window->filter()->clear();
    QTest::keyClicks(window->filter(), QStringLiteral("1"));
    QCOMPARE(window->fleetTable()->model()->rowCount(), 3);
    QTest::keyClicks(window->filter(), QStringLiteral("x"));
    QCOMPARE(window->fleetTable()->model()->rowCount(), 0);
}

void FleetWindowTest::choosingAFloatFillsTheTabs()
{
    auto window = open(threeFloats());
    QCOMPARE(window->currentFloat(), QStringLiteral("9011")); // the first row
    QSignalSpy loaded(window.get(), &FleetWindow::floatLoaded);
    window->selectFloat(QStringLiteral("123456"));
    QVERIFY(loaded.wait(5000));
    QCOMPARE(loaded.last().at(0).toString(), QStringLiteral("123456"));
    QCOMPARE(window->currentFloat(), QStringLiteral("123456"));
    QCOMPARE(window->cyclesTable()->model()->rowCount(), 4);
    QCOMPARE(window->track()->geometry().points.size(), 12);
    QCOMPARE(window->track()->geometry().firstFixLine.size(), 4);
    QVERIFY(window->track()->geometry().firstFixLine.last().x() > 180); // across the antimeridian, unbroken
    QCOMPARE(window->trends()->plots().size(), 7);
    QCOMPARE(window->trends()->charts().size(), 7);
    // The latest cycle is chosen at first.
    QCOMPARE(window->selectedCycles(), QList<int>{3});
    QCOMPARE(window->profiles()->shownCycles(), QList<int>{3});
    // The map shows the whole track.
    const QRectF shown = window->track()->visibleArea();
    for (const TrackPoint &p : window->track()->geometry().points)
        QVERIFY(shown.contains(p.position));
    QVERIFY(window->track()->pointLabel(0).startsWith(QStringLiteral("Class 2\n")));
}

void FleetWindowTest::cyclesTableShowsEachSurfacing()
{
    auto window = open(threeFloats());
    QSignalSpy loaded(window.get(), &FleetWindow::floatLoaded);
    window->selectFloat(QStringLiteral("18862"));
    QVERIFY(loaded.wait(5000));
    QAbstractItemModel *cycles = window->cyclesTable()->model();
    QCOMPARE(cycles->rowCount(), 13);
    const history::Surfacing &s = window->surfacings()[3];
    auto cell = [&](int row, int c) { return cycles->index(row, c).data().toString(); };
    QCOMPARE(cell(3, CyclesModel::Time), s.firstMessage.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QCOMPARE(cell(3, CyclesModel::Profile), QStringLiteral("4"));
    QCOMPARE(cell(3, CyclesModel::FirstFix), QStringLiteral("%1, %2").arg(s.fixes[0].latitude, 0, 'f', 3).arg(s.fixes[0].longitude, 0, 'f', 3));
    QCOMPARE(cell(3, CyclesModel::Class), QStringLiteral("A"));
    QCOMPARE(cell(3, CyclesModel::Messages), QStringLiteral("17/18"));
    QCOMPARE(cell(3, CyclesModel::Missing), QStringLiteral("1"));
    QCOMPARE(cell(3, CyclesModel::Warnings), QStringLiteral("1 of 18 messages missing."));
    QCOMPARE(cell(2, CyclesModel::Messages), QStringLiteral("18/18"));
    QCOMPARE(cell(2, CyclesModel::Warnings), QString());
    // Messages that were never counted show no count, not 0/0.
    history::Surfacing uncounted = s;
    uncounted.counts = {};
    uncounted.counts.counted = false;
    CyclesModel alone;
    alone.setSurfacings({uncounted});
    QCOMPARE(alone.index(0, CyclesModel::Messages).data().toString(), QString());
    QCOMPARE(alone.index(0, CyclesModel::Missing).data().toString(), QString());

    QStringList headers;
    for (int c = CyclesModel::FixedColumns; c < cycles->columnCount(); ++c)
        headers.append(cycles->headerData(c, Qt::Horizontal).toString());
    QCOMPARE(headers, (QStringList{"Quiescent voltage at park end (V)", "Voltage at pump start (V)",
                                   "Current at pump start (mA)", "Vacuum at park end (inHg)", "Surface pressure (dbar)",
                                   "Surface piston position (counts)", "Park piston position (counts)", "Pump time (s)"}));
    QCOMPARE(cell(3, CyclesModel::FixedColumns), QStringLiteral("14.84"));
    QCOMPARE(cell(3, CyclesModel::FixedColumns + 3), QStringLiteral("-8.47"));
    QCOMPARE(cell(3, CyclesModel::FixedColumns + 7), QStringLiteral("1209"));
}

void FleetWindowTest::mapZoomsAndPansWithTheMouse()
{
    auto window = open(threeFloats());
    window->tabs()->setCurrentIndex(FleetWindow::TrackTab);
    TrackView *map = window->track();
    const QRectF fitted = map->visibleArea();
    const QPointF middle(map->width() / 2.0, map->height() / 2.0);

    // A wheel step in, about the middle: the area shrinks by a quarter about its centre.
    QWheelEvent in(middle, map->mapToGlobal(middle), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(map, &in);
    const QRectF zoomed = map->visibleArea();
    QCOMPARE(zoomed.width(), fitted.width() / 1.25);
    QCOMPARE(zoomed.center(), fitted.center());

    // A drag 50 pixels to the right shows what lies west.
    const QPoint from(100, 100), to(150, 100);
    QTest::mousePress(map, Qt::LeftButton, {}, from);
    QTest::mouseMove(map, to);
    QTest::mouseRelease(map, Qt::LeftButton, {}, to);
    const QRectF panned = map->visibleArea();
    QVERIFY(qAbs(panned.left() - (zoomed.left() - 50.0 * zoomed.width() / map->width())) < 1e-9);
    QCOMPARE(panned.top(), zoomed.top());

    // A click on a fix selects its cycle; with Ctrl it adds it.
    QTest::mouseDClick(map, Qt::LeftButton, {}, middle.toPoint());
    const TrackPoint &first = map->geometry().points.first();
    const QPoint at = QPointF((first.position.x() - map->visibleArea().left()) / map->visibleArea().width() * map->width(),
                              (map->visibleArea().bottom() - first.position.y()) / map->visibleArea().height() * map->height())
                          .toPoint();
    QTest::mouseClick(map, Qt::LeftButton, {}, at);
    QCOMPARE(window->selectedCycles(), QList<int>{first.cycle});
    const TrackPoint &last = map->geometry().points.last();
    const QPoint atLast = QPointF((last.position.x() - map->visibleArea().left()) / map->visibleArea().width() * map->width(),
                                  (map->visibleArea().bottom() - last.position.y()) / map->visibleArea().height() * map->height())
                              .toPoint();
    QTest::mouseClick(map, Qt::LeftButton, Qt::ControlModifier, atLast);
    QCOMPARE(window->selectedCycles(), (QList<int>{first.cycle, last.cycle}));

    // A double click fits the track again.
    QTest::mouseDClick(map, Qt::LeftButton, {}, middle.toPoint());
    QCOMPARE(map->visibleArea(), fitted);
}

void FleetWindowTest::selectionIsCarriedAcrossTabs()
{
    auto window = open(threeFloats());
    QSignalSpy loaded(window.get(), &FleetWindow::floatLoaded);
    window->selectFloat(QStringLiteral("18862"));
    QVERIFY(loaded.wait(5000));

    // Rows picked with the mouse, one then two more with Ctrl.
    QTableView *table = window->cyclesTable();
    auto clickRow = [&](int row, Qt::KeyboardModifiers modifiers) {
        const QRect r = table->visualRect(table->model()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, r.center());
    };
    clickRow(2, {});
    clickRow(4, Qt::ControlModifier);
    clickRow(3, Qt::ControlModifier);
    QCOMPARE(window->selectedCycles(), (QList<int>{2, 3, 4}));

    QCOMPARE(window->profiles()->shownCycles(), (QList<int>{2, 3, 4}));
    QStringList legend;
    for (QAbstractSeries *series : window->profiles()->chart(ProfileVariable::Temperature)->chart()->series())
        if (qobject_cast<QLineSeries *>(series) && !legend.contains(series->name()))
            legend.append(series->name());
    QCOMPARE(legend, (QStringList{"Profile 3", "Profile 4", "Profile 5"}));
    // Cycle 4 (index 3) lost samples: its line is broken in two; cycle 5 has a bad sample.
    int pieces = 0;
    QScatterSeries *flagged = nullptr;
    for (QAbstractSeries *series : window->profiles()->chart(ProfileVariable::Temperature)->chart()->series()) {
        pieces += series->name() == u"Profile 4";
        if (auto *scatter = qobject_cast<QScatterSeries *>(series))
            flagged = scatter;
    }
    QCOMPARE(pieces, 2);
    QVERIFY(flagged);
    QCOMPARE(flagged->count(), 1);

    // The trends mark the selected cycles' points: x is the profile number.
    const auto marks = [&](int chart) {
        QList<double> xs;
        for (QAbstractSeries *series : window->trends()->charts()[chart]->chart()->series())
            if (auto *scatter = qobject_cast<QScatterSeries *>(series))
                for (const QPointF &p : scatter->points())
                    if (!xs.contains(p.x()))
                        xs.append(p.x());
        return xs;
    };
    QCOMPARE(marks(0), (QList<double>{3, 4, 5}));
    QCOMPARE(marks(6), (QList<double>{3, 4, 5}));
    // Limit lines are drawn across the plot, dashed.
    window->trends()->setLimits(parseLimits(QStringLiteral("APEX quiescent_voltage >= 9.5 V the battery may be failing\n")));
    QLineSeries *limit = nullptr;
    for (QAbstractSeries *series : window->trends()->charts()[0]->chart()->series())
        if (series->name().startsWith(u"low limit"))
            limit = qobject_cast<QLineSeries *>(series);
    QVERIFY(limit);
    QCOMPARE(limit->at(0).y(), 9.5);
    QCOMPARE(limit->pen().style(), Qt::DashLine);
    // The legend names every series and the limit whole, and what the limit bounds.
    const QString legendText = QTextDocumentFragment::fromHtml(window->trends()->legends()[0]->text())
                                   .toPlainText()
                                   .replace(QChar(QChar::Nbsp), u' ');
    for (const TrendSeries &series : window->trends()->plots()[0].series)
        QVERIFY2(legendText.contains(series.name), qPrintable(legendText));
    QVERIFY2(legendText.contains(QStringLiteral("low limit 9.5 V (Quiescent voltage at park end)")), qPrintable(legendText));

    // Against time the same cycles are marked at their times.
    window->trends()->setAxis(TrendAxis::Time);
    QCOMPARE(marks(0).size(), 3);
    QCOMPARE(marks(0).first(), double(window->surfacings()[2].firstMessage.toMSecsSinceEpoch()));
}

void FleetWindowTest::readsAgainWhenTheSourceChanges()
{
    auto source = threeFloats();
    auto window = open(source);
    window->selectFloat(QStringLiteral("18862"));
    QSignalSpy loaded(window.get(), &FleetWindow::floatLoaded);
    QVERIFY(loaded.wait(5000));
    window->selectCycles({5, 6});

    // A new surfacing of the float, and a new float.
    fixture::FloatPlan plan;
    plan.argosId = QStringLiteral("18862");
    plan.floatId = QStringLiteral("3900123");
    plan.cycles = 14;
    plan.start = now.addSecs(-plan.cycleSeconds * 13);
    fixture::put(*source, plan);
    fixture::FloatPlan other;
    other.argosId = QStringLiteral("777");
    fixture::put(*source, other);

    QSignalSpy fleet(window.get(), &FleetWindow::fleetLoaded);
    QVERIFY(fleet.wait(5000));
    QVERIFY(loaded.wait(5000));
    QCOMPARE(window->fleetTable()->model()->rowCount(), 4);
    QCOMPARE(window->currentFloat(), QStringLiteral("18862"));
    QCOMPARE(window->cyclesTable()->model()->rowCount(), 14);
    QCOMPARE(window->selectedCycles(), (QList<int>{5, 6}));
}

// A filter that hides every float leaves the float shown as it was; so
// does a reload meanwhile, which reads its cycles again.
void FleetWindowTest::theFloatShownStaysThoughTheFilterHidesIt()
{
    auto source = threeFloats();
    auto window = open(source);
    QSignalSpy loaded(window.get(), &FleetWindow::floatLoaded);
    window->selectFloat(QStringLiteral("18862"));
    QVERIFY(loaded.wait(5000));
    const qsizetype cycles = window->surfacings().size();
    QVERIFY(cycles > 0);

    QTest::keyClicks(window->filter(), QStringLiteral("nothing"));
    QCOMPARE(window->fleetTable()->model()->rowCount(), 0);
    fixture::FloatPlan other;
    other.argosId = QStringLiteral("777");
    QSignalSpy fleet(window.get(), &FleetWindow::fleetLoaded);
    loaded.clear();
    fixture::put(*source, other);
    QVERIFY(fleet.wait(5000));
    QVERIFY(loaded.wait(5000));
    QCOMPARE(loaded.last().at(0).toString(), QStringLiteral("18862"));
    QCOMPARE(window->currentFloat(), QStringLiteral("18862"));
    QCOMPARE(window->cyclesTable()->model()->rowCount(), cycles);
    QVERIFY(window->floatTitle()->text().startsWith(QStringLiteral("18862 ")));

    // Chosen by the operator, another float takes its place.
    window->filter()->clear();
    window->selectFloat(QStringLiteral("9011"));
    QVERIFY(loaded.wait(5000));
    QCOMPARE(window->currentFloat(), QStringLiteral("9011"));
}

// The store changes all day (a GO!, `tolvane import`, a colleague's
// window): each change reads the fleet and the float shown again, which
// must not undo what the operator did with the tables and the map.
void FleetWindowTest::aReloadLeavesTheMapAndTheCyclesWhereTheyWere()
{
    auto source = std::make_shared<MemorySource>();
    fixture::FloatPlan plan;
    plan.argosId = QStringLiteral("123456");
    plan.cycles = 60;
    plan.longitude = 171.0; // eastwards over the antimeridian
    plan.driftEast = 0.3;
    plan.start = now.addSecs(-plan.cycleSeconds * 60);
    fixture::put(*source, plan);
    auto window = open(source);
    QCOMPARE(window->currentFloat(), plan.argosId);
    window->tabs()->setCurrentIndex(FleetWindow::TrackTab);
    TrackView *map = window->track();
    QTableView *cycles = window->cyclesTable();
    auto reload = [&](int cycles) {
        QSignalSpy loaded(window.get(), &FleetWindow::floatLoaded);
        plan.cycles = cycles;
        fixture::put(*source, plan);
        QVERIFY(loaded.wait(5000));
        QCOMPARE(window->surfacings().size(), cycles);
    };
    // Where a fix is drawn, as a fraction of the map's width and height.
    auto drawnAt = [&](int point) {
        const QRectF area = map->visibleArea();
        const QPointF p = map->geometry().points.at(point).position;
        return QPointF((p.x() - area.left()) / area.width(), (area.bottom() - p.y()) / area.height());
    };

    // Zoomed in on the first fixes, and the cycles scrolled back to them
    // while the latest stays selected.
    map->zoom(8, QPointF(map->width() / 2.0, map->height() / 2.0));
    const QRectF zoomed = map->visibleArea();
    const QPointF first = drawnAt(0);
    cycles->scrollToTop();
    QVERIFY(cycles->verticalScrollBar()->maximum() > 0);
    QCOMPARE(window->selectedCycles(), QList<int>{59});
    // Columns made wider and narrower to read them.
    window->fleetTable()->setColumnWidth(FleetModel::LastPosition, 300);
    cycles->setColumnWidth(CyclesModel::Warnings, 500);
    cycles->setColumnWidth(CyclesModel::Time, 40);

    // A new cycle (its fix a turn further on, which moves the whole track
    // a turn west to keep it in the middle of the map).
    const double before = map->geometry().points.first().position.x();
    reload(61);
    QCOMPARE(map->geometry().points.first().position.x(), before - 360.0);
    QCOMPARE(map->visibleArea().size(), zoomed.size());
    QVERIFY2(qAbs(drawnAt(0).x() - first.x()) < 1e-9 && qAbs(drawnAt(0).y() - first.y()) < 1e-9,
             qPrintable(QStringLiteral("%1 %2").arg(drawnAt(0).x()).arg(first.x())));
    QCOMPARE(cycles->verticalScrollBar()->value(), 0);
    QCOMPARE(window->selectedCycles(), QList<int>{59});
    QCOMPARE(window->tabs()->currentIndex(), int(FleetWindow::TrackTab));
    QCOMPARE(window->fleetTable()->columnWidth(FleetModel::LastPosition), 300);
    QCOMPARE(cycles->columnWidth(CyclesModel::Warnings), 500);
    QCOMPARE(cycles->columnWidth(CyclesModel::Time), 40);

    // A map left fitted to the track fits the new fixes too.
    QTest::mouseDClick(map, Qt::LeftButton, {}, QPoint(map->width() / 2, map->height() / 2));
    reload(80);
    for (const TrackPoint &p : map->geometry().points)
        QVERIFY(map->visibleArea().contains(p.position));
}

// The arrow keys step through the cycles from the one chosen (at first the
// latest, which Up leaves for the one before), and go on from there after
// the store changed.
void FleetWindowTest::theArrowKeysStepFromTheChosenCycle()
{
    auto source = threeFloats();
    auto window = open(source);
    QSignalSpy loaded(window.get(), &FleetWindow::floatLoaded);
    window->selectFloat(QStringLiteral("18862"));
    QVERIFY(loaded.wait(5000));
    QTableView *cycles = window->cyclesTable();
    QCOMPARE(window->selectedCycles(), QList<int>{12});
    cycles->setFocus();
    QTest::keyClick(cycles, Qt::Key_Up);
    QCOMPARE(window->selectedCycles(), QList<int>{11});
    QTest::keyClick(cycles, Qt::Key_Up);
    QCOMPARE(window->selectedCycles(), QList<int>{10});

    fixture::FloatPlan plan;
    plan.argosId = QStringLiteral("18862");
    plan.floatId = QStringLiteral("3900123");
    plan.cycles = 14;
    plan.start = now.addSecs(-plan.cycleSeconds * 13);
    fixture::put(*source, plan);
    QVERIFY(loaded.wait(5000));
    QCOMPARE(window->selectedCycles(), QList<int>{10});
    QTest::keyClick(cycles, Qt::Key_Down);
    QCOMPARE(window->selectedCycles(), QList<int>{11});
}

// On a busy store a read of the fleet can end after the operator chose
// another float: that float stays chosen, not the one shown before.
void FleetWindowTest::aFloatChosenWhileTheFleetIsReadStaysChosen()
{
    auto source = heldFleet();
    auto window = open(source);
    QCOMPARE(window->currentFloat(), QStringLiteral("9011"));

    source->holdFleet(true);
    fixture::FloatPlan other;
    other.argosId = QStringLiteral("777");
    fixture::put(*source, other); // another program records a float
    QTRY_COMPARE_WITH_TIMEOUT(source->fleetReadsWaiting(), 1, 5000);
    source->holdFloat(QStringLiteral("123456"));
    QSignalSpy fleet(window.get(), &FleetWindow::fleetLoaded);
    QSignalSpy loaded(window.get(), &FleetWindow::floatLoaded);
    window->selectFloat(QStringLiteral("123456"));
    QTRY_COMPARE_WITH_TIMEOUT(source->floatReadsWaiting(), 1, 5000);
    source->holdFleet(false);
    QVERIFY(fleet.wait(5000));
    source->releaseFloat();
    QVERIFY(loaded.wait(5000));
    QCOMPARE(loaded.first().at(0).toString(), QStringLiteral("123456"));
    QCOMPARE(window->currentFloat(), QStringLiteral("123456"));
    QCOMPARE(window->selectedFloats(), QStringList{QStringLiteral("123456")});
    QCOMPARE(window->fleetModel()->rowCount(), 4);
}

void FleetWindowTest::savesViewsAsPngAndSvg()
{
    auto window = open(threeFloats());
    QTemporaryDir dir;
    for (int tab : {FleetWindow::CyclesTab, FleetWindow::TrackTab, FleetWindow::TrendsTab, FleetWindow::ProfilesTab}) {
        window->tabs()->setCurrentIndex(tab);
        const QString png = dir.filePath(QStringLiteral("view%1.png").arg(tab));
        const QString svg = dir.filePath(QStringLiteral("view%1.svg").arg(tab));
        QCOMPARE(window->saveCurrentView(png), QString());
        QCOMPARE(window->saveCurrentView(svg), QString());
        const QImage image(png);
        QVERIFY(!image.isNull());
        QVERIFY(image.width() > 200 && image.height() > 150);
        QFile file(svg);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        int drawn = 0;
        bool root = false;
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement) {
                root = root || xml.name() == u"svg";
                drawn += xml.name() == u"path" || xml.name() == u"polyline" || xml.name() == u"text";
            }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY(root);
        QVERIFY2(drawn > 10, qPrintable(QString::number(drawn)));
    }
    QVERIFY(!window->saveCurrentView(dir.filePath(QStringLiteral("no/such/folder/x.png"))).isEmpty());

    // A disk that takes only part of the picture: said, and the one before kept.
    const QString png = dir.filePath(QStringLiteral("view%1.png").arg(int(FleetWindow::ProfilesTab)));
    const qint64 size = QFileInfo(png).size();
    QString why;
    {
        const FileSizeLimit limit(rlim_t(size / 2));
        QVERIFY(limit.isSet());
        why = window->saveCurrentView(png);
    }
    QCOMPARE(why, QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(png), QString::fromLocal8Bit(std::strerror(EFBIG))));
    QCOMPARE(QFileInfo(png).size(), size);
}

void FleetWindowTest::rememberesSizeAndSplitter()
{
    QSettings().clear();
    QList<int> sizes;
    {
        auto window = open(threeFloats());
        window->resize(900, 640);
        auto *splitter = window->findChild<QSplitter *>(QStringLiteral("fleetSplitter"));
        splitter->setSizes({300, 600});
        sizes = splitter->sizes();
        window->close();
    }
    auto window = open(threeFloats());
    QCOMPARE(window->size(), QSize(900, 640));
    QCOMPARE(window->findChild<QSplitter *>(QStringLiteral("fleetSplitter"))->sizes(), sizes);

    // Left open as Tolvane quits: the window goes with the main window, unclosed.
    window->resize(1000, 700);
    window.reset();
    window = open(threeFloats());
    QCOMPARE(window->size(), QSize(1000, 700));
    window.reset();
    QSettings().clear();
}

void FleetWindowTest::exportsTheSelectedFloats()
{
    auto window = open(threeFloats());
    // Two of the three floats: 13 + 4 surfacings, 3 fixes and 30 samples each.
    QItemSelection selection;
    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = window->fleetTable()->model()->index(row, 0);
        if (index.data().toString() != u"9011")
            selection.select(index, index);
    }
    window->fleetTable()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCOMPARE(window->selectedFloats().size(), 2);
    const QSet<QString> selected{QStringLiteral("18862"), QStringLiteral("123456")};
    const int surfacings = 17, fixes = 3 * surfacings, samples = 30 * surfacings;

    QTemporaryDir dir;
    QSignalSpy done(window.get(), &FleetWindow::exported);
    for (const ExportChoice &choice : exportChoices()) {
        const QString name = history::exportFormatName(choice.format);
        const QString path = dir.filePath(QStringLiteral("floats.") + history::exportFileSuffix(choice.format));
        window->exportSelected(choice.format, path);
        QVERIFY(done.wait(5000));
        QCOMPARE(done.last().at(0).toString(), path);
        QCOMPARE(done.last().at(1).toString(), QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();

        QSet<QString> ids;
        int points = 0, tracks = 0;
        if (choice.format == history::ExportFormat::GeoJson) {
            QJsonParseError error;
            const QJsonObject root = QJsonDocument::fromJson(bytes, &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
            QCOMPARE(root.value(u"type").toString(), QStringLiteral("FeatureCollection"));
            for (const QJsonValue &feature : root.value(u"features").toArray()) {
                const QString type = feature[u"geometry"][u"type"].toString();
                points += type == u"Point";
                tracks += type.endsWith(u"LineString");
                ids.insert(feature[u"properties"][u"argos_id"].toString());
            }
        } else if (choice.format == history::ExportFormat::Kml || choice.format == history::ExportFormat::Gpx) {
            const bool kml = choice.format == history::ExportFormat::Kml;
            QXmlStreamReader xml(bytes);
            while (!xml.atEnd())
                if (xml.readNext() == QXmlStreamReader::StartElement) {
                    // A track point where the track meets the antimeridian has no time.
                    points += xml.name() == (kml ? u"Point" : u"time");
                    tracks += xml.name() == (kml ? u"LineString" : u"trk");
                }
            QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
            ids = selected;
        } else {
            const QList<QByteArray> lines = bytes.trimmed().split('\n');
            const QList<QByteArray> header = lines.first().trimmed().split(',');
            QCOMPARE(header.first(), QByteArray("argos_id"));
            for (const QByteArray &line : lines.mid(1))
                ids.insert(QString::fromUtf8(line.split(',').first()));
            const qsizetype rows = lines.size() - 1;
            if (choice.format == history::ExportFormat::FixesCsv) {
                QCOMPARE(header, (QList<QByteArray>{"argos_id", "time_utc", "latitude", "longitude", "location_class", "satellite", "position_qc"}));
                QCOMPARE(rows, fixes);
            } else if (choice.format == history::ExportFormat::ProfilesCsv) {
                QCOMPARE(header.size(), 11);
                QCOMPARE(rows, samples);
            } else {
                QVERIFY(header.contains("quiescent_voltage_at_park_end_v"));
                QCOMPARE(rows, surfacings);
            }
            points = fixes, tracks = 2;
        }
        QVERIFY2(points == fixes, qPrintable(QStringLiteral("%1: %2 points").arg(name).arg(points)));
        // The track of 123456 crosses the antimeridian: still one track each.
        QVERIFY2(tracks == 2 || (choice.format == history::ExportFormat::Kml && tracks == 3),
                 qPrintable(QStringLiteral("%1: %2 tracks").arg(name).arg(tracks)));
        QCOMPARE(ids, selected);
    }

    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken.csv")));
    window->exportSelected(history::ExportFormat::FixesCsv, dir.filePath(QStringLiteral("taken.csv")));
    QVERIFY(done.wait(5000));
    QVERIFY(done.last().at(1).toString().startsWith(QStringLiteral("Could not write")));

    // A disk that takes no more (here the process's file size limit, half
    // the export) is said in the system's words, and the export before stays
    // as it was, not replaced by a part of the new one.
    const QString path = dir.filePath(QStringLiteral("floats.cycles.csv"));
    QFile before(path);
    QVERIFY(before.open(QIODevice::WriteOnly) && before.write("before\n") == 7);
    before.close();
    {
        const FileSizeLimit limit(rlim_t(QFileInfo(dir.filePath(QStringLiteral("floats.csv"))).size() / 2));
        QVERIFY(limit.isSet());
        window->exportSelected(history::ExportFormat::CyclesCsv, path);
        QVERIFY(done.wait(5000));
    }
    QCOMPARE(done.last().at(1).toString(),
             QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(EFBIG))));
    QVERIFY(before.open(QIODevice::ReadOnly));
    QCOMPARE(before.readAll(), QByteArray("before\n"));
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("floats.cycles.csv*")}, QDir::Files | QDir::Hidden), QStringList{QStringLiteral("floats.cycles.csv")});
}

// One float's cycles cannot be read as the export reads them, the others'
// can: nothing is written, and the window says why, not that it exported.
void FleetWindowTest::anExportThatCannotReadAFloatWritesNothing()
{
    auto source = heldFleet();
    auto window = open(source);
    window->fleetTable()->selectAll();
    QCOMPARE(window->selectedFloats().size(), 3);
    source->failFloat(QStringLiteral("18862"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("floats.csv"));
    QSignalSpy done(window.get(), &FleetWindow::exported);
    window->exportSelected(history::ExportFormat::FixesCsv, path);
    QVERIFY(done.wait(5000));
    QCOMPARE(done.last().at(1).toString(), QStringLiteral("Nothing was exported: the history cannot be read now (database is locked)."));
    QCOMPARE(window->statusBar()->currentMessage(), done.last().at(1).toString());
    QVERIFY(!QFileInfo::exists(path));
}

void FleetWindowTest::exportTakesTheFormatThatTheNameSays_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::addColumn<history::ExportFormat>("format");

    using history::ExportFormat;
    QTest::newRow("KML named, GeoJSON filtered") << "GeoJSON (*.geojson)" << "track.kml" << "track.kml" << ExportFormat::Kml;
    QTest::newRow("GeoJSON named, KML filtered") << "KML (*.kml)" << "track.geojson" << "track.geojson" << ExportFormat::GeoJson;
    QTest::newRow("a suffix in capitals") << "GeoJSON (*.geojson)" << "track.GPX" << "track.GPX" << ExportFormat::Gpx;
    QTest::newRow("CSV, the filter says which") << "Cycles CSV (*.csv)" << "floats.csv" << "floats.csv" << ExportFormat::CyclesCsv;
    QTest::newRow("CSV, the filter not") << "KML (*.kml)" << "floats.csv" << "floats.csv" << ExportFormat::FixesCsv;
    QTest::newRow("no suffix") << "GPX (*.gpx)" << "track" << "track.gpx" << ExportFormat::Gpx;
    QTest::newRow("an unknown suffix") << "KML (*.kml)" << "track.v2" << "track.v2.kml" << ExportFormat::Kml;
}

void FleetWindowTest::exportTakesTheFormatThatTheNameSays()
{
    QFETCH(QString, filter);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(history::ExportFormat, format);

    auto window = open(threeFloats());
    window->fleetTable()->selectAll();
    QTemporaryDir dir;
    QSignalSpy done(window.get(), &FleetWindow::exported);
    // What the format gives, to compare with.
    const QString reference = dir.filePath(QStringLiteral("reference"));
    window->exportSelected(format, reference);
    QVERIFY(done.wait(5000));

    // The export may end while the dialog is still being closed: counted, not awaited.
    saveThroughTheDialog(*window, QStringLiteral("&Export Selected Floats..."), filter, dir.filePath(typed));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 10000);
    const QString path = dir.filePath(written);
    QCOMPARE(done.last().at(0).toString(), path);
    QCOMPARE(done.last().at(1).toString(), QString());
    QFile file(path), expected(reference);
    QVERIFY(file.open(QIODevice::ReadOnly) && expected.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected.readAll());
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Exported to %1.").arg(path));
}

// The dialog asked about "track.v2"; "track.v2.kml" is another file, which
// is replaced only when the operator says so.
void FleetWindowTest::aSuffixAddedAsksBeforeReplacing()
{
    auto window = open(threeFloats());
    window->fleetTable()->selectAll();
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("track.v2.kml"));
    QFile old(kept);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("keep") == 4);
    old.close();
    QSignalSpy done(window.get(), &FleetWindow::exported);
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        QString asked;
        QTimer answering;
        connect(&answering, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                asked = box->text();
                box->button(answer)->click();
            }
        });
        answering.start(20);
        saveThroughTheDialog(*window, QStringLiteral("&Export Selected Floats..."), QStringLiteral("KML (*.kml)"),
                             dir.filePath(QStringLiteral("track.v2")));
        QTRY_COMPARE(asked, QStringLiteral("%1 already exists. Replace it?").arg(QDir::toNativeSeparators(kept)));
        if (answer == QMessageBox::Yes)
            QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 10000);
        QFile now(kept);
        QVERIFY(now.open(QIODevice::ReadOnly));
        QCOMPARE(now.readAll() == "keep", answer == QMessageBox::No);
    }
}

void FleetWindowTest::pictureTakesTheFormatThatTheNameSays_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArray>("format"); // as Qt reads it back
    QTest::addColumn<QString>("said");

    const QString png = QStringLiteral("PNG image (*.png)");
    const QString svg = QStringLiteral("SVG drawing (*.svg)");
    QTest::newRow("JPEG named") << png << "trends.jpg" << "trends.jpg" << QByteArray("jpeg") << "";
    QTest::newRow("BMP named, SVG filtered") << svg << "trends.BMP" << "trends.BMP" << QByteArray("bmp") << "";
    QTest::newRow("SVG named") << png << "trends.svg" << "trends.svg" << QByteArray("svg") << "";
    QTest::newRow("no suffix, PNG filtered") << png << "trends" << "trends.png" << QByteArray("png") << "";
    QTest::newRow("no suffix, SVG filtered") << svg << "trends" << "trends.svg" << QByteArray("svg") << "";
    QTest::newRow("a suffix Qt writes no picture in") << png << "trends.doc" << "trends.doc.png" << QByteArray("png")
                                                    << " as PNG: .doc pictures cannot be written here";
}

void FleetWindowTest::pictureTakesTheFormatThatTheNameSays()
{
    QFETCH(QString, filter);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(QByteArray, format);
    QFETCH(QString, said);

    auto window = open(threeFloats());
    window->tabs()->setCurrentIndex(FleetWindow::TrendsTab);
    QTemporaryDir dir;
    saveThroughTheDialog(*window, QStringLiteral("&Save View as Picture..."), filter, dir.filePath(typed));
    const QString path = dir.filePath(written);
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Saved %1%2.").arg(path, said));
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    QCOMPARE(reader.format(), format);
    QVERIFY(!QFile::exists(dir.filePath(typed)) || typed == written);
}

// A float heard at one place, or along one parallel, is shown there, not
// on a map of the world.
void FleetWindowTest::mapShowsFixesInOnePlace()
{
    TrackView map;
    map.resize(600, 400);
    auto fixAt = [](double latitude, double longitude) {
        history::Fix f;
        f.time = QDateTime(QDate(2009, 1, 1), QTime(6, 0), Qt::UTC);
        f.latitude = latitude;
        f.longitude = longitude;
        f.locationClass = QStringLiteral("1");
        return f;
    };
    history::Surfacing s;
    s.fixes = {fixAt(-60, 20), fixAt(-60, 20)};
    map.setSurfacings({s});
    QRectF shown = map.visibleArea();
    QVERIFY2(shown.contains(QPointF(20, -60)) && shown.height() < 10, qPrintable(QStringLiteral("%1 high").arg(shown.height())));
    s.fixes = {fixAt(-60, 20), fixAt(-60, 24)};
    map.setSurfacings({s});
    shown = map.visibleArea();
    QVERIFY(shown.contains(QPointF(20, -60)) && shown.contains(QPointF(24, -60)));
    QVERIFY2(shown.width() < 20, qPrintable(QStringLiteral("%1 wide").arg(shown.width())));
}

// A float circling near a pole drifts through many longitudes in few
// kilometres: the fitted map is wide and so tall in degrees that, centred
// on the track, a third of it lay past the pole, with the track along its
// middle. It ends at the pole and shows the latitudes below, every fix in it.
void FleetWindowTest::mapOfATrackNearAPoleEndsAtThePole()
{
    for (const double latitude : {89.2, -78.0}) {
        fixture::FloatPlan plan;
        plan.argosId = QStringLiteral("5");
        plan.cycles = 60;
        plan.latitude = latitude;
        plan.driftNorth = 0;
        plan.driftEast = 7;
        TrackView map;
        map.resize(600, 400);
        map.setSurfacings(fixture::surfacings(plan));
        // Past the pole, a strip over the track for the time key, no more.
        const QRectF shown = map.visibleArea(); // top() the south, bottom() the north
        const double strip = 60.0 * shown.height() / map.height();
        QVERIFY2(shown.top() >= -90 - strip && shown.bottom() <= 90 + strip,
                 qPrintable(QStringLiteral("%1 to %2").arg(shown.top()).arg(shown.bottom())));
        for (const TrackPoint &p : map.geometry().points)
            QVERIFY2(shown.contains(p.position), qPrintable(QStringLiteral("%1, %2").arg(p.position.y()).arg(p.position.x())));
    }
}

// The fixes' colours run from the earliest good fix to the latest: fixes
// that a bad clock dated 1990, or years ahead, are crosses that stretch
// them not, wherever they stand among the points.
void FleetWindowTest::mapColoursRunOverTheGoodFixes()
{
    fixture::FloatPlan plan;
    plan.argosId = QStringLiteral("7");
    plan.cycles = 3;
    plan.fixesPerCycle = 1;
    plan.driftEast = 2;
    plan.driftNorth = 1;
    QList<history::Surfacing> list = fixture::surfacings(plan);
    auto misdated = [](history::Fix fix, QDate day) {
        fix.time = QDateTime(day, QTime(0, 0), Qt::UTC);
        fix.latitude -= 0.5;
        fix.qc = 4;
        return fix;
    };
    list[0].fixes.prepend(misdated(list[0].fixes.first(), QDate(1990, 1, 1)));
    list[2].fixes.append(misdated(list[2].fixes.first(), QDate(2040, 1, 1)));
    TrackView map;
    map.resize(600, 400);
    map.setSurfacings(list);
    const QImage image = map.grab().toImage();
    const QRectF area = map.visibleArea();
    auto colourAt = [&](const history::Fix &fix) {
        const QPointF at((fix.longitude - area.left()) / area.width() * map.width(),
                         (area.bottom() - fix.latitude) / area.height() * map.height());
        return image.pixelColor(at.toPoint()).rgb();
    };
    QCOMPARE(colourAt(list[0].fixes[1]), timeColor(0.0, map.palette()).rgb());
    QCOMPARE(colourAt(list[1].fixes[0]), timeColor(0.5, map.palette()).rgb());
    QCOMPARE(colourAt(list[2].fixes[0]), timeColor(1.0, map.palette()).rgb());
}

// Cycles whose profiles were not received: said, not drawn as empty axes
// under their names.
void FleetWindowTest::profilesSayWhichCyclesHaveNoSamples()
{
    fixture::FloatPlan plan;
    plan.argosId = QStringLiteral("7");
    plan.cycles = 3;
    QList<history::Surfacing> list = fixture::surfacings(plan);
    list[0].profiles.clear();
    ProfilesView view;
    view.setSurfacings(list);
    const QString none = cycleName(list, 0), some = cycleName(list, 1);
    view.setSelectedCycles({0});
    QCOMPARE(view.note(), QStringLiteral("%1 has no profile samples.").arg(none));
    view.setSelectedCycles({0, 1});
    QVERIFY2(view.note().contains(some) && view.note().endsWith(QStringLiteral("No samples in %1.").arg(none)),
             qPrintable(view.note()));
    view.setSelectedCycles({1, 2});
    QVERIFY2(!view.note().contains(u"No samples"), qPrintable(view.note()));

    // Narrow or wide, the value axes' labels have room to be read whole.
    for (const QSize size : {QSize(520, 600), QSize(1400, 800)}) {
        view.resize(size);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (ProfileVariable variable : {ProfileVariable::Temperature, ProfileVariable::Salinity}) {
            QChart *chart = view.chart(variable)->chart();
            auto *axis = qobject_cast<QValueAxis *>(chart->axes(Qt::Horizontal).value(0));
            QVERIFY(axis);
            const QFontMetrics metrics(axis->labelsFont());
            const int label = metrics.horizontalAdvance(QString::number(axis->max(), 'f', 2));
            QVERIFY2(axis->tickCount() * label < chart->plotArea().width(),
                     qPrintable(QStringLiteral("%1 labels of %2 px in %3 px").arg(axis->tickCount()).arg(label).arg(chart->plotArea().width())));
        }
    }
}

// A pressure sensor whose offset has drifted reads the top samples below
// zero: they are drawn within the axis, which ran from 0 and hid them, and
// the depths keep their round ticks.
void FleetWindowTest::profilesShowEverySampleOnThePressureAxis()
{
    fixture::FloatPlan plan;
    plan.argosId = QStringLiteral("7");
    plan.cycles = 2;
    QList<history::Surfacing> list = fixture::surfacings(plan);
    QCOMPARE(list[1].profiles.size(), 1);
    QCOMPARE(list[1].profiles[0].samples.last().pressure, 4.0); // the top sample
    list[1].profiles[0].samples.last().pressure = -4.0;
    ProfilesView view;
    view.setSurfacings(list);
    for (const QList<int> &cycles : {QList<int>{1}, QList<int>{0, 1}}) {
        view.setSelectedCycles(cycles);
        for (ProfileVariable variable : {ProfileVariable::Temperature, ProfileVariable::Salinity}) {
            auto *pressure = qobject_cast<QValueAxis *>(view.chart(variable)->chart()->axes(Qt::Vertical).value(0));
            QVERIFY(pressure);
            QVERIFY2(pressure->min() < -4.0 && pressure->max() >= 2004.0,
                     qPrintable(QStringLiteral("%1 to %2 dbar").arg(pressure->min()).arg(pressure->max())));
            QVERIFY(pressure->isReverse());
            QCOMPARE(pressure->tickType(), QValueAxis::TicksDynamic);
            QCOMPARE(pressure->tickAnchor(), 0.0);
            QVERIFY(pressure->tickInterval() >= 100);
        }
    }
}

// A float of one surfacing: the cycle axis ticks whole cycles (not "0"
// three times), the time axis dates that differ, and the limit lines run
// across the whole plot.
void FleetWindowTest::trendsOfOneCycleReadRight()
{
    fixture::FloatPlan plan;
    plan.argosId = QStringLiteral("8");
    plan.cycles = 1;
    TrendsView view;
    view.resize(800, 600);
    view.setSurfacings(fixture::surfacings(plan), plan.floatType);
    // Near the one voltage of 14.9 V: a limit far from it is not drawn.
    view.setLimits(parseLimits(QStringLiteral("APEX quiescent_voltage >= 14.5 V the battery may be failing\n")));
    QVERIFY(!view.charts().isEmpty());
    QChart *chart = view.charts().first()->chart();
    auto *x = qobject_cast<QValueAxis *>(chart->axes(Qt::Horizontal).value(0));
    QVERIFY(x);
    QCOMPARE(x->tickType(), QValueAxis::TicksDynamic);
    QVERIFY(x->tickInterval() >= 1 && x->tickInterval() == std::round(x->tickInterval()));
    QCOMPARE(x->max() - x->min(), 1.0);
    QLineSeries *limit = nullptr;
    for (QAbstractSeries *series : chart->series())
        if (series->name().startsWith(u"low limit"))
            limit = qobject_cast<QLineSeries *>(series);
    QVERIFY(limit);
    QCOMPARE(limit->at(0).x(), x->min());
    QCOMPARE(limit->at(1).x(), x->max());

    view.setAxis(TrendAxis::Time);
    auto *t = qobject_cast<QDateTimeAxis *>(view.charts().first()->chart()->axes(Qt::Horizontal).value(0));
    QVERIFY(t);
    QVERIFY(t->min().daysTo(t->max()) >= 2);
    for (const QSize size : {QSize(300, 600), QSize(800, 600), QSize(1600, 900)}) {
        view.resize(size);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCoreApplication::processEvents();
        QChart *c = view.charts().first()->chart();
        auto *dates = qobject_cast<QDateTimeAxis *>(c->axes(Qt::Horizontal).value(0));
        const int label = QFontMetrics(dates->labelsFont()).horizontalAdvance(QStringLiteral("2026-12-25"));
        QVERIFY2(dates->tickCount() * label < c->plotArea().width(),
                 qPrintable(QStringLiteral("%1 dates of %2 px in %3 px").arg(dates->tickCount()).arg(label).arg(c->plotArea().width())));
        // No two ticks read the same date: they stand a day apart at least.
        QStringList labels;
        const qint64 span = dates->min().msecsTo(dates->max());
        for (int i = 0; i < dates->tickCount(); ++i)
            labels << dates->min().addMSecs(span * i / (dates->tickCount() - 1)).toString(dates->format());
        QCOMPARE(QSet<QString>(labels.cbegin(), labels.cend()).size(), labels.size());
    }
}

// A limit far from a float's values is told of in the legend, not drawn:
// its line, miles off the axis, stretched its chart's scene, and the chart
// asked for the room of a screen, pushing the others out of sight. Worst
// with one cycle, whose axis spans a pump time of 1200 s to a second or two.
void FleetWindowTest::aLimitFarFromTheValuesTakesNoRoom()
{
    fixture::FloatPlan plan;
    plan.argosId = QStringLiteral("8");
    for (const int cycles : {1, 30}) {
        plan.cycles = cycles;
        // Built while hidden, as behind another tab, and shown after.
        TrendsView view;
        view.resize(600, 700); // one column of charts, each at its least height
        view.setLimits(parseLimits(QStringLiteral("APEX pump_time <= 3600 s the pump ran for very long\n"
                                                  "APEX surface_pressure >= -500 dbar the sensor may be drifting\n")));
        view.setSurfacings(fixture::surfacings(plan), plan.floatType);
        QCoreApplication::processEvents();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCoreApplication::processEvents();
        QCOMPARE(view.charts().size(), view.plots().size());
        for (qsizetype i = 0; i < view.charts().size(); ++i) {
            const QChartView *chart = view.charts()[i];
            QVERIFY2(chart->height() == view.charts().first()->height(),
                     qPrintable(QStringLiteral("%1 cycles: %2 is %3 px tall, %4 %5")
                                    .arg(cycles)
                                    .arg(view.plots()[i].title)
                                    .arg(chart->height())
                                    .arg(view.plots().first().title)
                                    .arg(view.charts().first()->height())));
        }
        for (QChartView *chart : view.charts())
            for (QAbstractSeries *series : chart->chart()->series())
                QVERIFY2(!series->name().contains(u"limit"), qPrintable(series->name()));
        for (QLabel *legend : view.legends()) {
            const QString text = QTextDocumentFragment::fromHtml(legend->text()).toPlainText().replace(QChar(QChar::Nbsp), u' ');
            if (text.contains(u"Pump time"))
                QVERIFY2(text.contains(u"high limit 3600 s (above)"), qPrintable(text));
            if (text.contains(u"Surface pressure"))
                QVERIFY2(text.contains(u"low limit -500 dbar (below)"), qPrintable(text));
        }
    }
}

// An operator far from Greenwich: against time each surfacing stands where
// the date axis, which Qt Charts labels in local time, reads its UTC day
// and hour, as the cycles table gives them. A surfacing at 20:00 UTC stood
// under the next day's date at UTC+14, one at 05:00 under the day before
// at UTC-11.
void FleetWindowTest::trendsDateSurfacingsByTheirUtcDay()
{
    const QByteArray zoneBefore = qgetenv("TZ");
    const auto restore = qScopeGuard([&] {
        if (zoneBefore.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zoneBefore);
        tzset();
    });
    const struct {
        const char *zone;
        int hour;
    } cases[] = {{"Pacific/Kiritimati", 20}, {"Pacific/Pago_Pago", 5}};
    for (const auto &c : cases) {
        qputenv("TZ", c.zone);
        tzset();
        fixture::FloatPlan plan;
        plan.argosId = QStringLiteral("9");
        plan.cycles = 4;
        plan.start = QDateTime(QDate(2026, 11, 3), QTime(c.hour, 0), Qt::UTC);
        const QList<history::Surfacing> surfacings = fixture::surfacings(plan);
        TrendsView view;
        view.resize(800, 600);
        view.setSurfacings(surfacings, plan.floatType);
        view.setAxis(TrendAxis::Time);
        view.setSelectedCycles({1});
        QVERIFY(!view.charts().isEmpty());
        QChart *chart = view.charts().first()->chart();
        QVERIFY(qobject_cast<QDateTimeAxis *>(chart->axes(Qt::Horizontal).value(0)));
        auto *values = qobject_cast<QLineSeries *>(chart->series().value(0));
        QVERIFY(values);
        QCOMPARE(values->count(), int(surfacings.size()));
        auto asLabelled = [](double x) {
            return QDateTime::fromMSecsSinceEpoch(qint64(x)).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
        };
        for (int i = 0; i < values->count(); ++i)
            QCOMPARE(asLabelled(values->at(i).x()), surfacings[i].firstMessage.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm")));
        QScatterSeries *marks = nullptr;
        for (QAbstractSeries *series : chart->series())
            if (series->name() == QLatin1String("selected"))
                marks = qobject_cast<QScatterSeries *>(series);
        QVERIFY(marks && marks->count() > 0);
        QCOMPARE(marks->at(0).x(), values->at(1).x());
    }
}

QTEST_MAIN(FleetWindowTest)
#include "tst_fleet_window.moc"
