// The main window's View menu opens the one Float History window.

#include "cycles_model.h"
#include "decoder_kit.h"
#include "fleet_listings.h"
#include "fleet_window.h"
#include "main_form.h"

#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

class FleetMenuTest : public QObject
{
    Q_OBJECT
private slots:
    void ctrlHOpensTheFloatHistory();
    void quitWhileTheHistoryIsReadLeavesNoTimerBehind();
    void cyclesAreDecodedAgainInTheMainWindow();
    void decodingAgainDuringARunIsRefusedWhereAsked();
};

namespace {

QStringList threadWarnings;
QtMessageHandler testLibHandler = nullptr;

void watchingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("another thread")))
        threadWarnings << message;
    testLibHandler(type, context, message);
}

} // namespace

void FleetMenuTest::ctrlHOpensTheFloatHistory()
{
    QTemporaryDir work;
    // The window opens the store that TOLVANE_DB names: a scratch one.
    qputenv("TOLVANE_DB", work.filePath(QStringLiteral("history.sqlite")).toLocal8Bit());
    MainForm form(work.path());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *view = form.findChild<QMenu *>(QStringLiteral("View"));
    QVERIFY(view);
    QCOMPARE(form.menuBar()->actions().at(1)->text(), QStringLiteral("&View"));
    QCOMPARE(view->actions().at(0)->text(), QStringLiteral("Float &History..."));

    // From the pasted text, where the focus usually is.
    auto *input = form.findChild<QPlainTextEdit *>(QStringLiteral("InputData"));
    input->setFocus();
    input->setPlainText(QStringLiteral("kept"));
    QTest::keyClick(input, Qt::Key_H, Qt::ControlModifier);
    auto *window = form.findChild<fleet::FleetWindow *>();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(window->isWindow());
    QCOMPARE(window->windowTitle(), QStringLiteral("Float History"));
    QCOMPARE(input->toPlainText(), QStringLiteral("kept"));
    QSignalSpy fleet(window, &fleet::FleetWindow::fleetLoaded);
    QVERIFY(fleet.wait(10000));
    QVERIFY2(window->statusBar()->currentMessage().contains(work.filePath(QStringLiteral("history.sqlite"))),
             qPrintable(window->statusBar()->currentMessage()));

    // Again: the same window comes forward.
    window->close();
    view->actions().at(0)->trigger();
    QCOMPARE(form.findChildren<fleet::FleetWindow *>().size(), 1);
    QVERIFY(window->isVisible());
}

// Tolvane quitting while the Float History window reads the store: the read
// ends after the window, and the source, a QObject with a timer of the
// window's thread, must not be deleted on the reading thread.
void FleetMenuTest::quitWhileTheHistoryIsReadLeavesNoTimerBehind()
{
    QTemporaryDir work;
    qputenv("TOLVANE_DB", work.filePath(QStringLiteral("history.sqlite")).toLocal8Bit());
    threadWarnings.clear();
    testLibHandler = qInstallMessageHandler(watchingHandler);
    for (int i = 0; i < 100; ++i) {
        auto form = std::make_unique<MainForm>(work.path());
        fleet::showFleetWindow(form.get());
        form.reset();
        QTest::qWait(1);
    }
    QTest::qWait(200);
    qInstallMessageHandler(testLibHandler);
    QVERIFY2(threadWarnings.isEmpty(), qPrintable(threadWarnings.join(u'\n')));
}

// A float's past cycles, from the history, through the main window's run:
// their data file and graph, as a paste of their messages would give.
void FleetMenuTest::cyclesAreDecodedAgainInTheMainWindow()
{
    QTemporaryDir work;
    const QString db = work.filePath(QStringLiteral("history.sqlite"));
    qputenv("TOLVANE_DB", db.toLocal8Bit());
    const QDate last = QDate::currentDate().addDays(-2);
    QCOMPARE(fleet::listings::import(db, fleet::listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QStringLiteral("46000"),
                                                                  fleet::listings::cycles(3, 10, last, -40, 20, 0.1, 0.1)),
                                     QStringLiteral("APEX V1")),
             QString());
    QVERIFY(QFile::link(history::DecoderKit::locate() + QStringLiteral("/APEXreader-v1.pl"),
                        work.filePath(QStringLiteral("APEXreader-v1.pl"))));
    MainForm form(work.path());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *input = form.findChild<QPlainTextEdit *>(QStringLiteral("InputData"));
    input->setPlainText(QStringLiteral("pasted before"));
    form.findChild<QRadioButton *>(QStringLiteral("PROVORSBES"))->setChecked(true);

    form.findChild<QMenu *>(QStringLiteral("View"))->actions().at(0)->trigger();
    auto *window = form.findChild<fleet::FleetWindow *>();
    QVERIFY(window);
    QTRY_COMPARE(window->currentFloat(), QStringLiteral("46000"));
    QTRY_COMPARE(window->surfacings().size(), 3);
    window->selectCycles({1});
    QAction *decode = nullptr;
    for (QAction *a : window->findChildren<QAction *>())
        if (a->text() == QLatin1String("&Decode Selected Cycles"))
            decode = a;
    QVERIFY(decode);
    QSignalSpy ran(&form, &MainForm::runCompleted);
    decode->trigger();
    QVERIFY(ran.wait(30000));

    // The cycle's passes, as the type the history has it.
    QCOMPARE(form.selectedType(), FloatType::ApexV1);
    const QString day = last.addDays(-10).toString(Qt::ISODate);
    QVERIFY2(input->toPlainText().contains(day) && !input->toPlainText().contains(last.toString(Qt::ISODate)),
             qPrintable(input->toPlainText().left(200)));
    QCOMPARE(form.argosId(), QStringLiteral("46000"));
    QVERIFY(QFile::exists(work.filePath(QStringLiteral("46000-data.txt"))));
    QVERIFY(QFile::exists(work.filePath(QStringLiteral("46000.svg"))));
    input->undo(); // as a paste can be undone
    QCOMPARE(input->toPlainText(), QStringLiteral("pasted before"));
}

// The main window takes no listing while its run goes on: the Float History
// window, which had said the cycles were on their way, says so instead.
void FleetMenuTest::decodingAgainDuringARunIsRefusedWhereAsked()
{
    QTemporaryDir work;
    const QString db = work.filePath(QStringLiteral("history.sqlite"));
    qputenv("TOLVANE_DB", db.toLocal8Bit());
    QCOMPARE(fleet::listings::import(db, fleet::listings::listing(QStringLiteral("apex_v1_ten_passes.txt"), QStringLiteral("46000"),
                                                                  fleet::listings::cycles(2, 10, QDate::currentDate().addDays(-2),
                                                                                          -40, 20, 0.1, 0.1)),
                                     QStringLiteral("APEX V1")),
             QString());
    // A decoder that goes on until it is let go.
    QFile slow(work.filePath(QStringLiteral("APEXreader-v2.pl")));
    QVERIFY(slow.open(QIODevice::WriteOnly));
    slow.write("for (1 .. 600) { last if -e 'go'; select undef, undef, undef, 0.05 }\n");
    slow.close();
    MainForm form(work.path());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *input = form.findChild<QPlainTextEdit *>(QStringLiteral("InputData"));
    input->setPlainText(QStringLiteral("being decoded"));
    form.findChild<QRadioButton *>(QStringLiteral("APEX2"))->setChecked(true);
    form.findChild<QPushButton *>(QStringLiteral("Start"))->click();
    QTRY_VERIFY(form.isRunning());

    form.findChild<QMenu *>(QStringLiteral("View"))->actions().at(0)->trigger();
    auto *window = form.findChild<fleet::FleetWindow *>();
    QVERIFY(window);
    QTRY_COMPARE(window->surfacings().size(), 2);
    window->selectCycles({0});
    window->decodeSelectedCycles();
    QTRY_COMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("A run is going on. Decode the cycles again once it has ended."));
    QCOMPARE(input->toPlainText(), QStringLiteral("being decoded"));
    QCOMPARE(form.selectedType(), FloatType::ApexV2);

    QSignalSpy ended(&form, &MainForm::runCompleted);
    QFile go(work.filePath(QStringLiteral("go")));
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    QTRY_VERIFY_WITH_TIMEOUT(!form.isRunning(), 30000);
}

QTEST_MAIN(FleetMenuTest)
#include "tst_fleet_menu.moc"
