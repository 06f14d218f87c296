// The main window's View menu opens the one Float History window.

#include "fleet_window.h"
#include "main_form.h"

#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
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

QTEST_MAIN(FleetMenuTest)
#include "tst_fleet_menu.moc"
