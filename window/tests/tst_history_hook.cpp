#include "history_hook.h"
#include "main_form.h"
#include "recorder.h"
#include "saved_session.h"
#include "store.h"

#include <QtTest>
#include <QtWidgets>
#include <QSqlDatabase>
#include <QSqlQuery>

// The window records each completed run in the history store and never
// waits for it: the real window, the bundled decoders and a real store.
class TestHistoryHook : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void panelsDoNotWaitForTheStore();
    void aStoreThatCannotBeOpenedIsAStatusMessage();
    void aLateWordIsOnTheRunBefore();
    void twoHalvesOnTwoRunsAreOneSurfacing();
    void aRunOfSeveralFloatsKeepsItsGuidance();
    void aSessionThatCannotBeSavedIsNotHiddenByTheNote();

private:
    void go(MainForm &form, const QByteArray &listing);
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestHistoryHook::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    for (const char *script : {"APEXreader-v1.pl", "APEXreader-v2.pl", "PROVORreader-SBE-standard.pl"})
        QVERIFY(QFile::link(QStringLiteral(TOLVANE_DECODERS_DIR "/") + QLatin1String(script),
                            dir_->filePath(QLatin1String(script))));
}

namespace {

// Another writer holding an SQLite store, until release() or its end.
class HeldStore
{
public:
    explicit HeldStore(const QString &location) : name_(QStringLiteral("held ") + location)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(location);
        held_ = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~HeldStore()
    {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    bool isHeld() const { return held_; }
    bool release() { return QSqlQuery(QSqlDatabase::database(name_, false)).exec(QStringLiteral("COMMIT")); }

private:
    QString name_;
    bool held_ = false;
};

QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(TOLVANE_FIXTURES "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString note(const MainForm &form)
{
    return form.runNote()->isVisible() ? form.runNote()->text() : QString();
}

} // namespace

void TestHistoryHook::go(MainForm &form, const QByteArray &listing)
{
    form.findChild<QPlainTextEdit *>(QStringLiteral("InputData"))->setPlainText(QString::fromLatin1(listing));
    form.findChild<QRadioButton *>(QStringLiteral("APEX1"))->setChecked(true);
    QSignalSpy completed(&form, &MainForm::runCompleted);
    form.findChild<QPushButton *>(QStringLiteral("Start"))->click();
    QVERIFY(completed.wait(60000));
}

void TestHistoryHook::panelsDoNotWaitForTheStore()
{
    const QString location = dir_->filePath(QStringLiteral("history.sqlite"));
    QString error;
    QVERIFY2(history::Store::open(location, &error), qPrintable(error));

    // Another writer holds the store while the run ends.
    HeldStore held(location);
    QVERIFY(held.isHeld());

    MainForm form(dir_->path());
    history::Recorder recorder(location);
    recordRunsOf(form, recorder);
    QSignalSpy recorded(&recorder, &history::Recorder::recorded);
    form.show();
    go(form, fixture("apex_v1_ten_passes.txt"));
    QVERIFY(form.findChild<QPlainTextEdit *>(QStringLiteral("DSLLQ"))->toPlainText().contains(QLatin1String("-60.000")));
    QVERIFY(form.findChild<QPushButton *>(QStringLiteral("Start"))->isEnabled());
    QCOMPARE(recorded.size(), 0);

    QVERIFY(held.release());
    QVERIFY(recorded.wait(30000));
    QCOMPARE(recorded[0][1].toBool(), true);
    QCOMPARE(note(form), QStringLiteral("History: 40000: surfacing 2009-10-31 recorded, 10 passes, 18 of 18 messages"));
    auto store = history::Store::open(location, &error);
    QCOMPARE(store->floats().value(0).surfacings, 1);
}

void TestHistoryHook::aStoreThatCannotBeOpenedIsAStatusMessage()
{
    const QByteArray listing = fixture("apex_v1_ten_passes.txt");
    MainForm form(dir_->path());
    history::Recorder recorder(dir_->path()); // a directory, not a store
    recordRunsOf(form, recorder);
    QSignalSpy recorded(&recorder, &history::Recorder::recorded);
    form.show();
    go(form, listing);
    QVERIFY(recorded.wait(30000));
    QCOMPARE(recorded[0][1].toBool(), false);
    const QString why = QStringLiteral("Not recorded in the history: cannot open the history store %1: it is a directory").arg(dir_->path());
    QCOMPARE(form.runNote()->toolTip(), why);
    QVERIFY2(why.startsWith(note(form).chopped(1)), qPrintable(note(form))); // cut short if need be
    QCOMPARE(form.findChild<QPlainTextEdit *>(QStringLiteral("InputData"))->toPlainText(), QString::fromLatin1(listing));
    QVERIFY(!form.findChild<QMessageBox *>());
}

// The store, held by another writer, answers on a run after the next one ended.
void TestHistoryHook::aLateWordIsOnTheRunBefore()
{
    const QByteArray listing = fixture("apex_v1_ten_passes.txt");
    const QString location = dir_->filePath(QStringLiteral("late.sqlite"));
    QString error;
    QVERIFY2(history::Store::open(location, &error), qPrintable(error));
    HeldStore held(location);
    QVERIFY(held.isHeld());

    MainForm form(dir_->path());
    history::Recorder recorder(location);
    recordRunsOf(form, recorder);
    QStringList notes;
    connect(&recorder, &history::Recorder::recorded, this, [&] { notes << note(form) + u'|' + form.runNote()->toolTip(); });
    form.show();
    go(form, listing);
    go(form, listing);
    QVERIFY(notes.isEmpty());
    QVERIFY(held.release());
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 2, 30000);
    QVERIFY2(notes[0].startsWith(QLatin1String("The run before: History: 40000: surfacing 2009-10-31 recorded")),
             qPrintable(notes[0]));
    QVERIFY2(notes[0].contains(QLatin1String("|The run before: History:\n40000: ")), qPrintable(notes[0]));
    QVERIFY2(notes[1].startsWith(QLatin1String("History: 40000: ")), qPrintable(notes[1]));
}

// A listing pasted in two halves, one GO! each.
void TestHistoryHook::twoHalvesOnTwoRunsAreOneSurfacing()
{
    const QByteArray listing = fixture("apex_v1_ten_passes.txt");
    const qsizetype cut = listing.indexOf("\n01234 40000 ") + 1; // after the first pass
    QVERIFY(cut > 0);
    const QString location = dir_->filePath(QStringLiteral("halves.sqlite"));
    MainForm form(dir_->path());
    history::Recorder recorder(location);
    recordRunsOf(form, recorder);
    QSignalSpy recorded(&recorder, &history::Recorder::recorded);
    form.show();
    go(form, listing.left(cut));
    QVERIFY(recorded.wait(30000));
    QVERIFY2(note(form).startsWith(QLatin1String("History: 40000: surfacing 2009-10-31 recorded, 1 pass, ")),
             qPrintable(note(form)));
    go(form, listing.mid(cut));
    QVERIFY(recorded.wait(30000));
    QCOMPARE(note(form), QStringLiteral("History: 40000: surfacing 2009-10-31, 9 new passes, now 18 of 18 messages"));
    QString error;
    auto store = history::Store::open(location, &error);
    QVERIFY2(store, qPrintable(error));
    const QList<history::Surfacing> s = store->surfacings(QStringLiteral("40000"));
    QCOMPARE(s.size(), 1);
    QCOMPARE(s[0].counts.missing, 0);
    QCOMPARE(s[0].fixes.size(), 10);
}

// The run's own word on its floats stays; what the store made of them
// stands beside it, short enough to leave it whole, and in full on hover.
void TestHistoryHook::aRunOfSeveralFloatsKeepsItsGuidance()
{
    const QByteArray listing = fixture("three_floats_mixed.txt");
    MainForm form(dir_->path());
    history::Recorder recorder(dir_->filePath(QStringLiteral("three.sqlite")));
    recordRunsOf(form, recorder);
    QSignalSpy recorded(&recorder, &history::Recorder::recorded);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QSize size = form.size();
    for (int run = 0; run < 2; ++run) {
        go(form, listing);
        QVERIFY(recorded.wait(30000));
        const QString guidance = QStringLiteral("3 floats decoded; Float 33333 (APEX V1) is current (View > Float).");
        QTRY_COMPARE(form.statusBar()->currentMessage(), guidance);
        QTRY_VERIFY(form.runNote()->isVisible());
        QCOMPARE(form.runNote()->text(), run == 0 ? QStringLiteral("History: 11111: 1 new; 22222: 1 new; 33333: 1 new")
                                                  : QStringLiteral("History: 11111: nothing new; 22222: nothing new; 33333: nothing new"));
        const QStringList details = form.runNote()->toolTip().split(u'\n');
        QCOMPARE(details.size(), 4);
        QCOMPARE(details[0], QStringLiteral("History:"));
        QVERIFY2(details[3].startsWith(run == 0 ? QLatin1String("33333: surfacing 2009-10-31 recorded, ")
                                                : QLatin1String("33333: nothing new")),
                 qPrintable(details[3]));

        // Both whole: the note in its own room, clear of the status line.
        QLabel *label = form.runNote();
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
        QVERIFY(label->x() > form.statusBar()->fontMetrics().horizontalAdvance(guidance));
        QCOMPARE(form.size(), size);
    }

    // The next run goes without the last one's note.
    go(form, "nothing from Argos\n");
    QVERIFY(!form.runNote()->isVisible());
}

// The session's file cannot be written: the window says so, and the
// history's note, which comes after, leaves that message readable.
void TestHistoryHook::aSessionThatCannotBeSavedIsNotHiddenByTheNote()
{
    const QString sessionPath = savedSessionPath();
    QFile::remove(sessionPath); // an earlier test's
    QVERIFY(QDir().mkpath(sessionPath)); // a folder where the file goes
    const auto removed = qScopeGuard([&] { QDir(sessionPath).removeRecursively(); });
    MainForm form(dir_->path());
    history::Recorder recorder(dir_->filePath(QStringLiteral("saved.sqlite")));
    recordRunsOf(form, recorder);
    QSignalSpy recorded(&recorder, &history::Recorder::recorded);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    go(form, fixture("apex_v1_ten_passes.txt"));
    QTRY_VERIFY(form.statusBar()->currentMessage().startsWith(
        QStringLiteral("Could not save %1: ").arg(QDir::toNativeSeparators(sessionPath))));
    const QString trouble = form.statusBar()->currentMessage();
    if (recorded.isEmpty())
        QVERIFY(recorded.wait(30000));
    QTRY_VERIFY(form.runNote()->isVisible());
    QCOMPARE(form.statusBar()->currentMessage(), trouble);
    QLabel *label = form.runNote();
    QVERIFY2(label->x() > form.statusBar()->fontMetrics().horizontalAdvance(trouble),
             qPrintable(QStringLiteral("%1 over \"%2\"").arg(label->text(), trouble)));
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
}

QTEST_MAIN(TestHistoryHook)
#include "tst_history_hook.moc"
