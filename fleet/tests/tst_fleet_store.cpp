// The Float History window on a real history store (SQLite in a temporary
// directory), filled from fixture listings by the bundled decoders.

#include "cycles_model.h"
#include "fleet_listings.h"
#include "fleet_window.h"
#include "pg_server.h"
#include "store.h"
#include "store_source.h"
#include "track_view.h"
#include "trends_view.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>

using namespace fleet;

class FleetStoreTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void showsTheStoredFleet();
    void showsAStoredFloat();
    void exportsFromTheStore();
    void followsNewRecords();
    void aChangeElsewhereLeavesTheFloatsViewsAlone();
    void chosenCyclesStayChosenWhenDecodedAgain();
    void cyclesGoneMeanwhileAreNotDecodedAsAnothers();
    void importsListingFiles();
    void removesTheSelectedFloatsWhenAsked();
    void ownWritesKeepTheirNewsUntilSomeoneElseWrites_data();
    void ownWritesKeepTheirNewsUntilSomeoneElseWrites();
    void anImportOfNothingNewHidesNoOneElsesRecord();
    void readsTheStorePutInItsPlace();
    void aClosedWindowLooksAtTheStoreNoMore();
    void saysWhenTheStoreCannotBeOpened();
    void readsOnAfterTheServerRestarts();
    void saysWhileTheServerIsDown();
    void saysWhileAnotherProgramHoldsTheStore();
    void keepsTheFleetReadLastWhenItCannotBeRead();

private:
    std::unique_ptr<FleetWindow> open(const QString &location, int pollMs = 3000);
    // A float's listing of `cycles` APEX V1 cycles at 0, 0, the last three days ago.
    QByteArray listingOf(const char *argosId, int cycles) const
    {
        return listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QLatin1String(argosId),
                                 listings::cycles(cycles, 10, today_.addDays(-3), 0, 0, 0, 0));
    }
    QTemporaryDir dir_;
    QString store_;
    const QDate today_ = QDate::currentDate();
};

void FleetStoreTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir_.isValid());
    // Settings of the test's own, such as the folder of the last import.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.filePath(QStringLiteral("settings")));
    store_ = dir_.filePath(QStringLiteral("history.sqlite"));
    // 41000: every ten days up to three days ago, across the antimeridian.
    const QByteArray apex = listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QStringLiteral("41000"),
                                              listings::cycles(5, 10, today_.addDays(-3), -40.0, 179.1, -0.2, 0.4));
    QVERIFY(!apex.isEmpty());
    QCOMPARE(listings::import(store_, apex, QStringLiteral("APEX V1")), QString());
    // 60001: every five days, silent for a month.
    const QByteArray provor = listings::listing(QStringLiteral("provor_ten_passes.txt"), QStringLiteral("60001"),
                                                listings::cycles(3, 5, today_.addDays(-30), 10.0, -30.0, 0.1, 0.1));
    QCOMPARE(listings::import(store_, provor, QStringLiteral("PROVOR SBE STANDARD")), QString());
}

std::unique_ptr<FleetWindow> FleetStoreTest::open(const QString &location, int pollMs)
{
    auto window = std::make_unique<FleetWindow>(std::make_shared<StoreSource>(location, pollMs));
    QSignalSpy fleet(window.get(), &FleetWindow::fleetLoaded);
    QSignalSpy loaded(window.get(), &FleetWindow::floatLoaded);
    QSignalSpy marked(window.get(), &FleetWindow::overdueMarked);
    window->show();
    if (fleet.isEmpty())
        fleet.wait(10000);
    if (window->fleetModel()->rowCount() > 0 && loaded.isEmpty())
        loaded.wait(10000);
    if (marked.isEmpty())
        marked.wait(10000);
    return window;
}

void FleetStoreTest::showsTheStoredFleet()
{
    auto window = open(store_);
    QAbstractItemModel *table = window->fleetTable()->model();
    QCOMPARE(table->rowCount(), 2);
    auto cell = [&](int row, int column) { return table->index(row, column).data().toString(); };
    QCOMPARE(cell(0, FleetModel::ArgosId), QStringLiteral("41000"));
    QCOMPARE(cell(1, FleetModel::ArgosId), QStringLiteral("60001"));
    QCOMPARE(cell(0, FleetModel::Type), QStringLiteral("APEX V1"));
    QCOMPARE(cell(1, FleetModel::Type), QStringLiteral("PROVOR SBE STANDARD"));
    QCOMPARE(cell(0, FleetModel::Cycles), QStringLiteral("5"));
    QCOMPARE(cell(1, FleetModel::Cycles), QStringLiteral("3"));
    QVERIFY(cell(0, FleetModel::LastReport).startsWith(today_.addDays(-3).toString(Qt::ISODate) + QStringLiteral(" 20:")));
    QVERIFY(!table->index(0, FleetModel::Age).data(FleetModel::OverdueRole).toBool());
    QVERIFY(table->index(1, FleetModel::Age).data(FleetModel::OverdueRole).toBool());
    window->fleetTable()->sortByColumn(FleetModel::LastReport, Qt::AscendingOrder);
    QCOMPARE(cell(0, FleetModel::ArgosId), QStringLiteral("60001"));
    QVERIFY(window->statusBar()->currentMessage().contains(QStringLiteral("2 floats")));
}

void FleetStoreTest::showsAStoredFloat()
{
    auto window = open(store_);
    QCOMPARE(window->currentFloat(), QStringLiteral("41000"));
    QAbstractItemModel *cycles = window->cyclesTable()->model();
    QCOMPARE(cycles->rowCount(), 5);
    for (int row = 0; row < 5; ++row) {
        const QDate day = today_.addDays(-3 - 10 * (4 - row));
        QCOMPARE(cycles->index(row, CyclesModel::Time).data().toString(), day.toString(Qt::ISODate) + QStringLiteral(" 14:40:00"));
        QCOMPARE(cycles->index(row, CyclesModel::Messages).data().toString(), QStringLiteral("18/18"));
        QCOMPARE(cycles->index(row, CyclesModel::Missing).data().toString(), QStringLiteral("0"));
    }
    QCOMPARE(cycles->index(0, CyclesModel::FirstFix).data().toString(), QStringLiteral("-40.000, 179.100"));
    QVERIFY(cycles->columnCount() > CyclesModel::FixedColumns); // engineering values decoded

    // Every fix on the map, one continuous track across the antimeridian.
    const TrackGeometry &track = window->track()->geometry();
    int fixes = 0;
    for (const history::Surfacing &s : window->surfacings())
        fixes += int(s.fixes.size());
    QCOMPARE(track.points.size(), fixes);
    QCOMPARE(track.firstFixLine.size(), 5);
    QVERIFY(track.bounds.width() < 2.0);
    QVERIFY(!window->trends()->plots().isEmpty());
    QCOMPARE(window->selectedCycles(), QList<int>{4});
}

void FleetStoreTest::exportsFromTheStore()
{
    auto window = open(store_);
    window->fleetTable()->selectAll();
    const QString path = dir_.filePath(QStringLiteral("fleet.geojson"));
    QSignalSpy done(window.get(), &FleetWindow::exported);
    window->exportSelected(history::ExportFormat::GeoJson, path);
    QVERIFY(done.wait(10000));
    QCOMPARE(done.last().at(1).toString(), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray features = QJsonDocument::fromJson(file.readAll()).object().value(u"features").toArray();
    QSet<QString> ids;
    int points = 0;
    for (const QJsonValue &f : features) {
        ids.insert(f[u"properties"][u"argos_id"].toString());
        points += f[u"geometry"][u"type"].toString() == u"Point";
    }
    QCOMPARE(ids, (QSet<QString>{"41000", "60001"}));
    QVERIFY(points >= 8);
}

void FleetStoreTest::followsNewRecords()
{
    QTemporaryDir dir;
    const QString location = dir.filePath(QStringLiteral("h.sqlite"));
    QCOMPARE(listings::import(location, listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QStringLiteral("42000"),
                                                          listings::cycles(2, 10, today_.addDays(-12), 0, 0, 0, 0)),
                              QStringLiteral("APEX V1")),
             QString());
    auto window = open(location, 100);
    QCOMPARE(window->cyclesTable()->model()->rowCount(), 2);

    // Another program (`tolvane import`, the main window's GO!) records a surfacing.
    QSignalSpy fleet(window.get(), &FleetWindow::fleetLoaded);
    QSignalSpy loaded(window.get(), &FleetWindow::floatLoaded);
    QCOMPARE(listings::import(location, listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QStringLiteral("42000"),
                                                          listings::cycles(1, 10, today_.addDays(-2), 0.1, 0.1, 0, 0)),
                              QStringLiteral("APEX V1")),
             QString());
    QVERIFY(fleet.wait(15000));
    QVERIFY(loaded.wait(10000));
    QCOMPARE(window->fleetTable()->model()->index(0, FleetModel::Cycles).data().toString(), QStringLiteral("3"));
    QCOMPARE(window->cyclesTable()->model()->rowCount(), 3);
}

// A record of another float reads the float shown again, and finds it as it
// was: its views are not built anew (a long float's take a while).
void FleetStoreTest::aChangeElsewhereLeavesTheFloatsViewsAlone()
{
    QTemporaryDir dir;
    const QString location = dir.filePath(QStringLiteral("h.sqlite"));
    auto listing = [&](const char *id, int cycles, int daysAgo) {
        return listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QLatin1String(id),
                                 listings::cycles(cycles, 10, today_.addDays(-daysAgo), 0, 0, 0, 0));
    };
    QCOMPARE(listings::import(location, listing("42000", 2, 12), QStringLiteral("APEX V1")), QString());
    auto window = open(location, 100);
    QCOMPARE(window->currentFloat(), QStringLiteral("42000"));
    QSignalSpy fleet(window.get(), &FleetWindow::fleetLoaded);
    QSignalSpy loaded(window.get(), &FleetWindow::floatLoaded);
    QSignalSpy reset(window->cyclesModel(), &QAbstractItemModel::modelReset);

    QCOMPARE(listings::import(location, listing("43000", 1, 2), QStringLiteral("APEX V1")), QString());
    QVERIFY(fleet.wait(15000));
    QVERIFY(loaded.wait(10000));
    QCOMPARE(window->fleetModel()->rowCount(), 2);
    QCOMPARE(loaded.last().at(0).toString(), QStringLiteral("42000"));
    QCOMPARE(reset.size(), 0);
    QCOMPARE(window->cyclesTable()->model()->rowCount(), 2);

    // A new surfacing of its own is shown.
    QCOMPARE(listings::import(location, listing("42000", 1, 2), QStringLiteral("APEX V1")), QString());
    QVERIFY(loaded.wait(15000));
    QVERIFY(reset.size() > 0);
    QCOMPARE(window->cyclesTable()->model()->rowCount(), 3);
    QVERIFY(window->floatTitle()->text().endsWith(QStringLiteral("3 cycles")));
}

// The latest surfacing comes whole only with the next day's listing, and
// is then decoded again from all its passes: the cycles chosen (profiles
// overlaid, say) stay chosen, that one too.
void FleetStoreTest::chosenCyclesStayChosenWhenDecodedAgain()
{
    QTemporaryDir dir;
    const QString location = dir.filePath(QStringLiteral("h.sqlite"));
    const QList<listings::Cycle> days = listings::cycles(3, 10, today_.addDays(-1), 0, 0, 0.1, 0.1);
    const QByteArray older = listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QStringLiteral("42000"), days.mid(0, 2));
    const QString latest = QString::fromLatin1(listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QStringLiteral("42000"), days.mid(2)));
    // Its first four passes today, the others tomorrow.
    static const QRegularExpression pass(QStringLiteral("^\\d{5} 42000 "), QRegularExpression::MultilineOption);
    qsizetype cut = -1;
    auto it = pass.globalMatch(latest);
    for (int i = 0; i < 5 && it.hasNext(); ++i)
        cut = it.next().capturedStart();
    QVERIFY(cut > 0);
    QCOMPARE(listings::import(location, older + latest.left(cut).toLatin1(), QStringLiteral("APEX V1")), QString());
    QCOMPARE(listings::import(location, listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QStringLiteral("43000"), days),
                              QStringLiteral("APEX V1")),
             QString());
    auto window = open(location, 100);
    QCOMPARE(window->surfacings().size(), 3);
    const qint64 before = window->surfacings().last().id;
    window->selectCycles({1, 2});

    QSignalSpy loaded(window.get(), &FleetWindow::floatLoaded);
    QCOMPARE(listings::import(location, latest.mid(cut).toLatin1(), QStringLiteral("APEX V1")), QString());
    QVERIFY(loaded.wait(15000));
    QCOMPARE(window->surfacings().size(), 3);
    QVERIFY(window->surfacings().last().id != before); // decoded again
    QCOMPARE(window->cyclesTable()->model()->index(2, CyclesModel::Messages).data().toString(), QStringLiteral("18/18"));
    QCOMPARE(window->selectedCycles(), (QList<int>{1, 2}));
}

// The cycles shown were read before another program removed their float
// and recorded another: asked to decode them before the window reads the
// store again, it decodes nothing, never the other float's messages.
void FleetStoreTest::cyclesGoneMeanwhileAreNotDecodedAsAnothers()
{
    QTemporaryDir dir;
    const QString location = dir.filePath(QStringLiteral("h.sqlite"));
    for (const char *id : {"46000", "47000"})
        QCOMPARE(listings::import(location, listingOf(id, 1), QStringLiteral("APEX V1")), QString());
    auto window = open(location, 3600 * 1000);
    QSignalSpy loaded(window.get(), &FleetWindow::floatLoaded);
    window->selectFloat(QStringLiteral("47000")); // recorded last: the highest ID
    QVERIFY(loaded.wait(10000));
    QCOMPARE(window->surfacings().size(), 1);
    window->selectCycles({0});

    {
        QString error;
        auto store = history::Store::open(location, &error);
        QVERIFY2(store, qPrintable(error));
        QList<QPair<QString, int>> removed;
        QVERIFY2(store->removeFloats({QStringLiteral("47000")}, &removed, &error), qPrintable(error));
    }
    QCOMPARE(listings::import(location, listingOf("48000", 1), QStringLiteral("APEX V1")), QString());

    QSignalSpy requested(window.get(), &FleetWindow::decodeRequested);
    window->decodeSelectedCycles();
    QTRY_VERIFY2(window->statusBar()->currentMessage().contains(u"changed"), qPrintable(window->statusBar()->currentMessage()));
    QVERIFY(requested.isEmpty());
}

// Listing files imported from the window, each float as the type that its
// messages are; a file that is no listing or not there is said, the others
// go in all the same.
void FleetStoreTest::importsListingFiles()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("listings")));
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(QStringLiteral("listings/") + name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        return file.fileName();
    };
    const QString apex = write(QStringLiteral("apex.txt"),
                               listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QStringLiteral("43000"),
                                                 listings::cycles(2, 10, today_.addDays(-5), 0, 0, 0, 0)));
    const QString provor = write(QStringLiteral("provor.txt"),
                                 listings::listing(QStringLiteral("provor_ten_passes.txt"), QStringLiteral("61000"),
                                                   listings::cycles(1, 5, today_.addDays(-1), 10, -30, 0, 0)));
    const QString notes = write(QStringLiteral("notes.txt"), "nothing from Argos here\n");
    const QString picture = write(QStringLiteral("float.png"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    auto window = open(dir.filePath(QStringLiteral("h.sqlite")), 3600 * 1000);
    QCOMPARE(window->fleetModel()->rowCount(), 0);

    QSignalSpy imported(window.get(), &FleetWindow::imported);
    QSettings settings;
    settings.remove(QStringLiteral("FloatHistory/importFolder"));
    QAction *import = nullptr;
    for (QAction *a : window->findChildren<QAction *>())
        if (a->text() == QLatin1String("&Import Listings..."))
            import = a;
    QVERIFY(import);
    QCOMPARE(import->shortcut(), QKeySequence(QStringLiteral("Ctrl+I")));
    import->trigger();
    QFileDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = window->findChild<QFileDialog *>()) && dialog->isVisible());
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
    QCOMPARE(dialog->directory().absolutePath(), QDir::home().absolutePath());
    emit dialog->filesSelected({apex, notes, picture, dir.filePath(QStringLiteral("listings/gone.txt")), provor});
    dialog->close();
    QVERIFY(imported.wait(60000));
    // A file without a pass is no failure: a day's listing may bring none.
    QCOMPARE(imported.last().at(0).toString(),
             QStringLiteral("Imported 2 of 5 files: 3 surfacings recorded, 0 updated; 1 file held no Argos pass."));
    QCOMPARE(imported.last().at(1).toStringList(),
             (QStringList{QStringLiteral("float.png: not a listing: it holds binary data, not text"),
                          QStringLiteral("gone.txt: cannot be read: No such file or directory")}));
    auto *box = window->findChild<QMessageBox *>();
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->detailedText(), imported.last().at(1).toStringList().join(u'\n'));
    box->close();

    QTRY_COMPARE_WITH_TIMEOUT(window->fleetModel()->rowCount(), 2, 10000);
    QTRY_VERIFY2(window->statusBar()->currentMessage().startsWith(imported.last().at(0).toString() + QStringLiteral(" 2 floats in ")),
                 qPrintable(window->statusBar()->currentMessage()));
    QMap<QString, QString> types;
    for (int row = 0; row < window->fleetModel()->rowCount(); ++row)
        types.insert(window->fleetModel()->index(row, FleetModel::ArgosId).data().toString(),
                     window->fleetModel()->index(row, FleetModel::Type).data().toString());
    QCOMPARE(types, (QMap<QString, QString>{{"43000", "APEX V1"}, {"61000", "PROVOR SBE STANDARD"}}));

    QTRY_VERIFY(!window->findChild<QFileDialog *>());
    import->trigger();
    QTRY_VERIFY((dialog = window->findChild<QFileDialog *>()) && dialog->isVisible());
    QCOMPARE(dialog->directory().absolutePath(), QDir(dir.filePath(QStringLiteral("listings"))).absolutePath());
    dialog->close();

    // The folder dropped on the window: its files again.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("listings")))});
    QWidget *target = window->fleetTable()->viewport();
    QDragEnterEvent enter(target->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(target->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(imported.wait(60000));
    QCOMPARE(imported.last().at(0).toString(), QStringLiteral("Imported 2 of 4 files: nothing new; 1 file held no Argos pass."));
    QCOMPARE(window->statusBar()->currentMessage(), imported.last().at(0).toString());
    QCOMPARE(imported.last().at(1).toStringList(),
             QStringList{QStringLiteral("float.png: not a listing: it holds binary data, not text")});
}

void FleetStoreTest::removesTheSelectedFloatsWhenAsked()
{
    QTemporaryDir dir;
    const QString location = dir.filePath(QStringLiteral("h.sqlite"));
    for (const char *id : {"44000", "45000"})
        QCOMPARE(listings::import(location, listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QLatin1String(id),
                                                              listings::cycles(2, 10, today_.addDays(-3), 0, 0, 0, 0)),
                                  QStringLiteral("APEX V1")),
                 QString());
    auto window = open(location, 3600 * 1000);
    QCOMPARE(window->fleetModel()->rowCount(), 2);
    window->selectFloat(QStringLiteral("44000"));
    QAction *remove = nullptr;
    for (QAction *a : window->findChildren<QAction *>())
        if (a->text() == QLatin1String("&Remove Selected Floats..."))
            remove = a;
    QVERIFY(remove);

    // Asked first; Cancel, the default, keeps the float.
    auto ask = [&] {
        remove->trigger();
        QMessageBox *box = nullptr;
        [&] { QTRY_VERIFY((box = window->findChild<QMessageBox *>()) && box->isVisible()); }();
        return box;
    };
    QMessageBox *box = ask();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Remove float 44000 and its 2 cycles from the history?"));
    QVERIFY2(box->informativeText().contains(u"see it any more"), qPrintable(box->informativeText()));
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
    QSignalSpy removed(window.get(), &FleetWindow::removed);
    box->button(QMessageBox::Cancel)->click();
    QTest::qWait(200);
    QVERIFY(removed.isEmpty());
    QTRY_VERIFY(!window->findChild<QMessageBox *>());

    box = ask();
    QVERIFY(box);
    for (QAbstractButton *b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::DestructiveRole)
            b->click();
    QVERIFY(removed.wait(10000));
    QCOMPARE(removed.last().at(0).toString(), QStringLiteral("Removed float 44000 (2 surfacings)."));
    QCOMPARE(removed.last().at(1).toString(), QString());
    // The fleet is read again after the removal, its news kept in the status bar.
    QTRY_COMPARE_WITH_TIMEOUT(window->fleetModel()->rowCount(), 1, 10000);
    QCOMPARE(window->fleetModel()->rows().first().summary.argosId, QStringLiteral("45000"));
    QTRY_VERIFY(window->statusBar()->currentMessage().startsWith(QStringLiteral("Removed float 44000 (2 surfacings). 1 float in ")));
    QTRY_COMPARE(window->currentFloat(), QStringLiteral("45000"));

    // The last float gone, none is shown.
    window->removeFloats({QStringLiteral("45000")});
    QVERIFY(removed.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(window->fleetModel()->rowCount(), 0, 10000);
    QTRY_COMPARE(window->currentFloat(), QString());
    QVERIFY(window->surfacings().isEmpty());
    QCOMPARE(window->cyclesTable()->model()->rowCount(), 0);

    // Imported again, the float is back whole.
    QCOMPARE(listings::import(location, listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QStringLiteral("44000"),
                                                          listings::cycles(2, 10, today_.addDays(-3), 0, 0, 0, 0)),
                              QStringLiteral("APEX V1")),
             QString());
    QString error;
    auto store = history::Store::open(location, &error);
    QVERIFY2(store, qPrintable(error));
    QCOMPARE(store->surfacings(QStringLiteral("44000")).size(), 2);
}

void FleetStoreTest::ownWritesKeepTheirNewsUntilSomeoneElseWrites_data()
{
    QTest::addColumn<bool>("import"); // else a removal
    QTest::addColumn<QString>("news");

    QTest::newRow("import") << true << "Imported 1 of 1 file: 2 surfacings recorded, 0 updated.";
    QTest::newRow("removal") << false << "Removed float 44000 (2 surfacings).";
}

// The window's own write moves the store's revision as anyone's does; its
// outcome stays in the status bar until something newer comes.
void FleetStoreTest::ownWritesKeepTheirNewsUntilSomeoneElseWrites()
{
    QFETCH(bool, import);
    QFETCH(QString, news);

    QTemporaryDir dir;
    const QString location = dir.filePath(QStringLiteral("h.sqlite"));
    QCOMPARE(listings::import(location, listingOf("44000", 2), QStringLiteral("APEX V1")), QString());
    // The revision is looked at only when the test asks.
    auto source = std::make_shared<StoreSource>(location, 3600 * 1000);
    FleetWindow window(source);
    window.show();
    QTRY_COMPARE(window.fleetModel()->rowCount(), 1);
    QTRY_VERIFY(source->revision() >= 0);

    if (import) {
        QFile file(dir.filePath(QStringLiteral("43000.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(listingOf("43000", 2));
        file.close();
        QSignalSpy imported(&window, &FleetWindow::imported);
        window.importListings({file.fileName()});
        QVERIFY(imported.wait(60000));
        QCOMPARE(imported.last().at(0).toString(), news);
    } else {
        QSignalSpy removed(&window, &FleetWindow::removed);
        window.removeFloats({QStringLiteral("44000")});
        QVERIFY(removed.wait(10000));
        QCOMPARE(removed.last().at(0).toString(), news);
    }
    const QString floats = import ? QStringLiteral("2 floats in ") : QStringLiteral("0 floats in ");
    QTRY_VERIFY2_WITH_TIMEOUT(window.statusBar()->currentMessage().startsWith(news + u' ' + floats), qPrintable(window.statusBar()->currentMessage()), 10000);

    // The window's write seen in the store is no change to read again for.
    QString error;
    auto store = history::Store::open(location, &error);
    QVERIFY2(store, qPrintable(error));
    QSignalSpy changed(source.get(), &FleetSource::changed);
    source->checkForChanges();
    QTRY_COMPARE(source->revision(), store->revision());
    QCOMPARE(changed.size(), 0);
    QVERIFY2(window.statusBar()->currentMessage().startsWith(news), qPrintable(window.statusBar()->currentMessage()));

    // Another program's record is newer news.
    QCOMPARE(listings::import(location, listingOf("47000", 2), QStringLiteral("APEX V1")), QString());
    source->checkForChanges();
    QVERIFY(changed.wait(10000));
    const QString more = import ? QStringLiteral("3 floats in ") : QStringLiteral("1 float in ");
    QTRY_VERIFY2_WITH_TIMEOUT(window.statusBar()->currentMessage().startsWith(more), qPrintable(window.statusBar()->currentMessage()), 10000);
}

// A listing imported again adds nothing, and so is no write of the
// window's: what another program recorded just before it is still news
// to the window, which shows it.
void FleetStoreTest::anImportOfNothingNewHidesNoOneElsesRecord()
{
    QTemporaryDir dir;
    const QString location = dir.filePath(QStringLiteral("h.sqlite"));
    const QByteArray listing = listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QStringLiteral("44000"),
                                                 listings::cycles(2, 10, today_.addDays(-3), 0, 0, 0, 0));
    QCOMPARE(listings::import(location, listing, QStringLiteral("APEX V1")), QString());
    QFile file(dir.filePath(QStringLiteral("44000.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(listing);
    file.close();
    // The revision is looked at only when the test asks.
    auto source = std::make_shared<StoreSource>(location, 3600 * 1000);
    FleetWindow window(source);
    window.show();
    QTRY_COMPARE(window.fleetModel()->rowCount(), 1);
    QTRY_VERIFY(source->revision() >= 0);

    // Another program records a float; before the window looks, it imports
    // the listing that it has already.
    QCOMPARE(listings::import(location, listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QStringLiteral("47000"),
                                                          listings::cycles(1, 10, today_.addDays(-1), 0, 0, 0, 0)),
                              QStringLiteral("APEX V1")),
             QString());
    QSignalSpy imported(&window, &FleetWindow::imported);
    window.importListings({file.fileName()});
    QVERIFY(imported.wait(60000));
    QCOMPARE(imported.last().at(0).toString(), QStringLiteral("Imported 1 of 1 file: nothing new."));
    QSignalSpy changed(source.get(), &FleetSource::changed);
    source->checkForChanges();
    QVERIFY(changed.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(window.fleetModel()->rowCount(), 2, 10000);
}

// A backup restored, or a copy that a file-sharing tool syncs in, puts
// another file in the store's place: the window reads that one, not the
// one it had open, which is no one's any more; one deleted is gone.
void FleetStoreTest::readsTheStorePutInItsPlace()
{
    QTemporaryDir dir;
    const QString location = dir.filePath(QStringLiteral("h.sqlite"));
    const QString other = dir.filePath(QStringLiteral("restored.sqlite"));
    auto listing = [&](const char *id, int cycles) {
        return listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QLatin1String(id),
                                 listings::cycles(cycles, 10, today_.addDays(-3), 0, 0, 0, 0));
    };
    QCOMPARE(listings::import(location, listing("44000", 2), QStringLiteral("APEX V1")), QString());
    QCOMPARE(listings::import(other, listing("45000", 3), QStringLiteral("APEX V1")), QString());
    // The revision is looked at only when the test asks.
    auto source = std::make_shared<StoreSource>(location, 3600 * 1000);
    FleetWindow window(source);
    QSignalSpy loaded(&window, &FleetWindow::floatLoaded);
    window.show();
    QVERIFY(loaded.wait(10000));
    QCOMPARE(window.currentFloat(), QStringLiteral("44000"));
    QTRY_VERIFY(source->revision() >= 0);

    QVERIFY(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(location).constData()) == 0);
    QSignalSpy changed(source.get(), &FleetSource::changed);
    source->checkForChanges();
    QVERIFY(changed.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(window.currentFloat(), QStringLiteral("45000"), 10000);
    QCOMPARE(window.fleetModel()->rowCount(), 1);
    QCOMPARE(window.cyclesTable()->model()->rowCount(), 3);

    // Deleted, it is said to be gone, and not made again, empty, by a read.
    QVERIFY(QFile::remove(location));
    source->checkForChanges();
    QTRY_VERIFY2_WITH_TIMEOUT(window.statusBar()->currentMessage().contains(QStringLiteral("there is no such file")),
                              qPrintable(window.statusBar()->currentMessage()), 10000);
    QVERIFY(!QFileInfo::exists(location));
    QCOMPARE(window.fleetModel()->rowCount(), 1);
    // Made again by a record (a GO!), it is read.
    QCOMPARE(listings::import(location, listing("46000", 1), QStringLiteral("APEX V1")), QString());
    source->checkForChanges();
    QTRY_COMPARE_WITH_TIMEOUT(window.currentFloat(), QStringLiteral("46000"), 10000);
    QCOMPARE(window.fleetModel()->rowCount(), 1);
}

// Closed, the window is kept for the next Ctrl+H: it looks at the store no
// more (its reader threads, and a server's connections, then end), and
// shown again it reads what was recorded meanwhile.
void FleetStoreTest::aClosedWindowLooksAtTheStoreNoMore()
{
    QTemporaryDir dir;
    const QString location = dir.filePath(QStringLiteral("h.sqlite"));
    QCOMPARE(listings::import(location, listingOf("44000", 2), QStringLiteral("APEX V1")), QString());
    auto source = std::make_shared<StoreSource>(location, 100);
    FleetWindow window(source);
    window.show();
    QTRY_COMPARE(window.fleetModel()->rowCount(), 1);
    QVERIFY(source->isPolling());
    window.close();
    QVERIFY(!source->isPolling());

    QCOMPARE(listings::import(location, listingOf("45000", 2), QStringLiteral("APEX V1")), QString());
    QSignalSpy fleet(&window, &FleetWindow::fleetLoaded);
    window.show();
    QVERIFY(source->isPolling());
    QVERIFY(fleet.wait(10000));
    QCOMPARE(window.fleetModel()->rowCount(), 2);
}

void FleetStoreTest::saysWhenTheStoreCannotBeOpened()
{
    QTemporaryDir dir;
    QFile notAStore(dir.filePath(QStringLiteral("x.sqlite")));
    QVERIFY(notAStore.open(QIODevice::WriteOnly));
    notAStore.write("this is no database, not even an empty one\n");
    notAStore.close();
    auto window = open(notAStore.fileName());
    QCOMPARE(window->fleetModel()->rowCount(), 0);
    QVERIFY2(!window->statusBar()->currentMessage().isEmpty() && !window->statusBar()->currentMessage().contains(u"0 floats"),
             qPrintable(window->statusBar()->currentMessage()));
}

// A team's server restarted for maintenance drops every connection, and Qt
// opens none again by itself: a window kept open reads on.
void FleetStoreTest::readsOnAfterTheServerRestarts()
{
    PgServer server;
    QString why;
    if (!server.start(&why))
        QSKIP(qPrintable(QStringLiteral("PostgreSQL not available: %1").arg(why)));
    const QString url = server.newDatabaseUrl(QStringLiteral("fleet_restart"), &why);
    QVERIFY2(!url.isEmpty(), qPrintable(why));
    StoreSource source(url, 3600 * 1000);
    QString error;
    source.floats(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(server.restart(&why), qPrintable(why));
    source.floats(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    source.surfacings(QStringLiteral("41000"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// A team's server down for a while: the window says so, once, keeps what
// it read, and reads all again when the server is back. Its reads stay on
// two connections, however many it makes at once.
void FleetStoreTest::saysWhileTheServerIsDown()
{
    PgServer server;
    QString why;
    if (!server.start(&why))
        QSKIP(qPrintable(QStringLiteral("PostgreSQL not available: %1").arg(why)));
    const QString url = server.newDatabaseUrl(QStringLiteral("fleet_down"), &why);
    QVERIFY2(!url.isEmpty(), qPrintable(why));
    for (const char *id : {"42001", "42002", "42003"})
        QCOMPARE(listings::import(url, listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QString::fromLatin1(id),
                                                         listings::cycles(2, 10, today_.addDays(-3), 0, 0, 0, 0)),
                                  QStringLiteral("APEX V1")),
                 QString());
    auto source = std::make_shared<StoreSource>(url, 200);
    auto window = std::make_unique<FleetWindow>(source);
    window->show();
    QTRY_COMPARE_WITH_TIMEOUT(window->fleetModel()->rowCount(), 3, 10000);
    for (int i = 0; i < 6; ++i)
        window->selectFloat(QStringLiteral("4200%1").arg(1 + i % 3));
    QTRY_VERIFY_WITH_TIMEOUT(source->readers()->activeThreadCount() == 0, 10000);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("counting"));
        db.setHostName(QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("host")));
        db.setUserName(QStringLiteral("tolvane"));
        db.setDatabaseName(QStringLiteral("fleet_down"));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = 'fleet_down' AND pid <> pg_backend_pid()")));
        QVERIFY(q.next());
        QVERIFY2(q.value(0).toInt() <= 2, qPrintable(q.value(0).toString()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("counting"));

    QVERIFY2(server.pause(&why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(window->statusBar()->currentMessage().startsWith(QStringLiteral("The history cannot be read now (")),
                             15000);
    QCOMPARE(window->fleetModel()->rowCount(), 3);
    QVERIFY2(server.resume(&why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(window->statusBar()->currentMessage().startsWith(QStringLiteral("3 floats in ")), 15000);
}

// Another program holds the store file locked (a long write, or a
// sqlite3 shell left in a transaction): a float chosen meanwhile is not
// shown as the one before it, the window says that the store cannot be
// read, and reads on when it is free.
void FleetStoreTest::saysWhileAnotherProgramHoldsTheStore()
{
    const QString location = dir_.filePath(QStringLiteral("held.sqlite"));
    QVERIFY(QFile::copy(store_, location));
    auto window = open(location, 200);
    QCOMPARE(window->currentFloat(), QStringLiteral("41000"));
    QLabel *title = window->floatTitle();
    QVERIFY2(title->text().startsWith(QStringLiteral("41000  APEX V1")), qPrintable(title->text()));

    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    holder.setDatabaseName(location);
    QVERIFY(holder.open());
    QSqlQuery hold(holder);
    QVERIFY2(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(hold.lastError().text()));
    window->selectFloat(QStringLiteral("60001"));
    QCOMPARE(title->text(), QStringLiteral("60001: reading its cycles..."));
    QTRY_VERIFY2_WITH_TIMEOUT(window->statusBar()->currentMessage().contains(QStringLiteral("database is locked")),
                              qPrintable(window->statusBar()->currentMessage()), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(title->text(), QStringLiteral("60001: its cycles could not be read"), 15000);
    QCOMPARE(window->currentFloat(), QStringLiteral("60001"));
    QCOMPARE(window->cyclesTable()->model()->rowCount(), 0);
    QVERIFY(window->track()->geometry().points.isEmpty());

    QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
    hold = QSqlQuery();
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    QTRY_VERIFY2_WITH_TIMEOUT(title->text().startsWith(QStringLiteral("60001  PROVOR SBE STANDARD")), qPrintable(title->text()), 15000);
    QCOMPARE(window->cyclesTable()->model()->rowCount(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(window->statusBar()->currentMessage().startsWith(QStringLiteral("2 floats in ")), 15000);
}

// The fleet read again while another program holds the store locked (or a
// server drops the connection half way) shows no empty fleet, nor floats
// without their cycles: what was read last stays until the store is free.
void FleetStoreTest::keepsTheFleetReadLastWhenItCannotBeRead()
{
    const QString location = dir_.filePath(QStringLiteral("held-fleet.sqlite"));
    QVERIFY(QFile::copy(store_, location));
    auto source = std::make_shared<StoreSource>(location, 3600 * 1000);
    FleetWindow window(source);
    QSignalSpy fleet(&window, &FleetWindow::fleetLoaded);
    window.show();
    QVERIFY(fleet.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(window.statusBar()->currentMessage().startsWith(QStringLiteral("2 floats in ")), 10000);
    const int cycles = window.fleetModel()->rows().first().summary.surfacings;
    QCOMPARE(cycles, 5);

    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fleet-holder"));
    holder.setDatabaseName(location);
    QVERIFY(holder.open());
    QSqlQuery hold(holder);
    QVERIFY2(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(hold.lastError().text()));
    emit source->changed(); // as a look at the revision does
    QTRY_VERIFY2_WITH_TIMEOUT(window.statusBar()->currentMessage().startsWith(QStringLiteral("The history cannot be read now (")),
                              qPrintable(window.statusBar()->currentMessage()), 20000);
    QVERIFY2(window.statusBar()->currentMessage().contains(QStringLiteral("database is locked")),
             qPrintable(window.statusBar()->currentMessage()));
    QCOMPARE(window.fleetModel()->rowCount(), 2);
    QCOMPARE(window.fleetModel()->rows().first().summary.surfacings, cycles);
    QCOMPARE(window.currentFloat(), QStringLiteral("41000"));

    QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
    hold = QSqlQuery();
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("fleet-holder"));
    source->checkForChanges(); // the failed read is made again
    QTRY_VERIFY_WITH_TIMEOUT(window.statusBar()->currentMessage().startsWith(QStringLiteral("2 floats in ")), 15000);
}

QTEST_MAIN(FleetStoreTest)
#include "tst_fleet_store.moc"
