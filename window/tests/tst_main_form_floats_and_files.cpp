#include "float_viewers.h"
#include "listing_input.h"
#include "main_form.h"
#include "saved_session.h"
#include "scratch.h"
#include "svg_viewer.h"
#include "text_viewer.h"

#include <QtTest>
#include <QtWidgets>

// The real window in a temporary working directory: which float the viewer
// buttons open and how, listings opened or dropped as files, and the
// decoder's suggestion of another float type. Decoders and viewers are
// small stand-ins run as real child processes.
class TestMainFormFloatsAndFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void failingViewerGivesWayToTolvanesOwn_data();
    void failingViewerGivesWayToTolvanesOwn();
    void ownViewersCanBePreferred();
    void floatIsChosenByMenuAndByCursor();
    void restoredPanelsKeepTheirFloatChoice();
    void runWithoutFloatAsksBeforeOpeningAnOlderOne();
    void filesOfOtherRunsAreNotPassedOffAsThePanelsOwn();
    void restoredPanelsTellTheirRunsFilesFromLaterOnes();
    void missingFileSaysWhetherTheLastRunDecodedTheFloat_data();
    void missingFileSaysWhetherTheLastRunDecodedTheFloat();
    void listingOpensFromAFile();
    void droppedFilesReplaceTheInput();
    void unfitFilesLeaveTheInputAsItWas_data();
    void unfitFilesLeaveTheInputAsItWas();
    void suggestedFloatTypeIsOffered_data();
    void suggestedFloatTypeIsOffered();

private:
    void writeDecoder(const QString &script, const QByteArray &summary);
    void show(MainForm &form);
    void runAndWait(MainForm &form);

    QString startDirectory_;
    QTemporaryDir settings_;
    std::unique_ptr<Scratch> scratch_;
};

namespace {

QtMessageHandler testLibHandler = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.startsWith(u"This plugin does not support"))
        testLibHandler(type, context, message);
}

template <typename T = QWidget>
T *control(const MainForm &form, const char *name)
{
    return form.findChild<T *>(QString::fromLatin1(name));
}

QString argosIdOf(const MainForm &form)
{
    return control<QLineEdit>(form, "argosid")->text();
}

// A run of three floats, in the decoders' layout.
// A decoder that rewrites the float's data file and fails before its summary.
const QByteArray failsAfterItsFile = "open my $r, '>>', 'runs.txt' or die; print $r \"$0\\n\"; close $r;\n"
                                     "open my $d, '>', '18862-data.txt' or die; print $d \"a failed run's\\n\"; close $d; exit 1;\n";

const QByteArray threeFloats = "Position Information Summary\nDate Time Latitude Longitude Class\n"
                               "Argos ID 40000\n2009-10-31 14:40:00  -60.000   20.000  1\n"
                               "Argos ID 60001\n2009-10-31 14:40:00  -61.000   21.000  1\n"
                               "2009-10-31 15:20:00  -61.000   21.000  2\n"
                               "Argos ID 18862\n2009-10-31 14:40:00  -62.000   22.000  1\n\n"
                               "Float Properties\nProperty: value\n"
                               "Argos ID                       : 40000\nFloat type                     : APEX V1\n"
                               "Float ID                       : 100\n\n"
                               "Service Argos ID\nArgos ID\n40000\n\n"
                               "Float Properties\nProperty: value\n"
                               "Argos ID                       : 60001\nFloat type                     : APEX V1\n"
                               "Float ID                       : 101\n\n"
                               "Service Argos ID\nArgos ID\n60001\n\n"
                               "Float Properties\nProperty: value\n"
                               "Argos ID                       : 18862\nFloat type                     : APEX V1\n"
                               "Float ID                       : 4321\n\n"
                               "Service Argos ID\nArgos ID\n18862\n\n";

QStringList floatMenu(const MainForm &form)
{
    QStringList entries;
    for (QAction *action : control<QMenu>(form, "Float")->actions())
        entries << action->text() + (action->isChecked() ? QStringLiteral(" *") : QString());
    return entries;
}

QMessageBox *waitForBox(const MainForm &form, const char *name = nullptr)
{
    QMessageBox *box = nullptr;
    (void)QTest::qWaitFor([&] {
        for (QMessageBox *candidate : form.findChildren<QMessageBox *>())
            if (candidate->isVisible() && (!name || candidate->objectName() == QLatin1String(name)))
                box = candidate;
        return box != nullptr;
    }, 20000);
    return box;
}

void dropFiles(QWidget *target, const QStringList &paths)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
}

} // namespace

void TestMainFormFloatsAndFiles::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
    testLibHandler = qInstallMessageHandler(quietHandler);
    startDirectory_ = QDir::currentPath();
    QVERIFY(settings_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
    qputenv("XDG_DATA_HOME", QFile::encodeName(settings_.path())); // and so is the saved session
    QVERIFY(savedSessionPath().startsWith(settings_.path()));
}

void TestMainFormFloatsAndFiles::init()
{
    scratch_ = std::make_unique<Scratch>();
    QVERIFY(scratch_->isValid());
    QVERIFY(QDir::setCurrent(scratch_->work().path()));
    QSettings(QSettings::UserScope, QStringLiteral("Tolvane"), QStringLiteral("Tolvane")).clear();
    QFile::remove(savedSessionPath());
}

void TestMainFormFloatsAndFiles::cleanup()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->inherits("TextViewer") || window->inherits("SvgViewer"))
            delete window;
    QDir::setCurrent(startDirectory_);
    scratch_.reset();
    QFile::remove(savedSessionPath());
}

void TestMainFormFloatsAndFiles::writeDecoder(const QString &script, const QByteArray &summary)
{
    // Records its run, then writes the summary it was given.
    QByteArray perl = "open my $r, '>>', 'runs.txt' or die; print $r \"$0\\n\"; close $r;\n"
                      "open my $o, '>', 'summary.txt' or die; print $o <<'END'; close $o;\n";
    QVERIFY(scratch_->write(script, perl + summary + "END\n"));
}

void TestMainFormFloatsAndFiles::show(MainForm &form)
{
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
}

void TestMainFormFloatsAndFiles::runAndWait(MainForm &form)
{
    const QByteArray runsBefore = scratch_->read(QStringLiteral("runs.txt"));
    QTest::mouseClick(control(form, "Start"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return scratch_->read(QStringLiteral("runs.txt")) != runsBefore; }, 20000));
    QTRY_VERIFY_WITH_TIMEOUT(control(form, "Start")->isEnabled(), 20000);
}

void TestMainFormFloatsAndFiles::failingViewerGivesWayToTolvanesOwn_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("standIn"); // "" for no viewer program at all
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("status");

    QTest::newRow("no application for text files")
        << "DS" << "xdg-open" << "18862-data.txt"
        << "No text viewer is set up on this desktop (xdg-open: status 3); showing 18862-data.txt here";
    QTest::newRow("no text viewer program")
        << "DS" << "" << "18862-data.txt"
        << "No text viewer is set up on this desktop (xdg-open: No such file or directory); showing 18862-data.txt here";
    QTest::newRow("no application for SVG files")
        << "SVG" << "perl" << "18862.svg"
        << "No SVG viewer is set up on this desktop (runner.pl: status 3); showing 18862.svg here";
}

void TestMainFormFloatsAndFiles::failingViewerGivesWayToTolvanesOwn()
{
    QFETCH(QString, button);
    QFETCH(QString, standIn);
    QFETCH(QString, window);
    QFETCH(QString, status);

    QVERIFY(scratch_->write(QStringLiteral("18862-data.txt"), "Argos ID 18862: 1 surfacing\n"));
    QVERIFY(scratch_->write(QStringLiteral("18862.svg"),
                            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\"><rect width=\"20\" height=\"10\"/></svg>"));
    QVERIFY(scratch_->write(QStringLiteral("runner.pl")));
    if (standIn.isEmpty())
        scratch_->hideSystemPrograms();
    else
        QVERIFY(scratch_->addRecordingStandIn(standIn, "exit 3"));
    MainForm form;
    show(form);
    form.setArgosId(QStringLiteral("18862"));

    QTest::mouseClick(control(form, button.toLatin1()), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(form.statusBar()->currentMessage(), status, 20000);
    QMainWindow *shown = nullptr;
    QTRY_VERIFY((shown = form.findChild<QMainWindow *>()) && shown->isVisible());
    QCOMPARE(shown->windowTitle(), window);
    if (auto *text = qobject_cast<TextViewer *>(shown)) {
        QCOMPARE(text->text(), QStringLiteral("Argos ID 18862: 1 surfacing\n"));
        QCOMPARE(text->findChild<QPlainTextEdit *>()->font(), MainForm::panelFont());
    } else {
        QVERIFY(qobject_cast<SvgViewer *>(shown)->isValid());
    }
    QCOMPARE(form.findChild<QMessageBox *>(), nullptr);

    // A second press brings the same window back rather than another.
    form.statusBar()->clearMessage();
    QTest::mouseClick(control(form, button.toLatin1()), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(form.statusBar()->currentMessage(), status, 20000);
    QCOMPARE(form.findChildren<QMainWindow *>().size(), 1);
}

void TestMainFormFloatsAndFiles::ownViewersCanBePreferred()
{
    QVERIFY(scratch_->write(QStringLiteral("18862-data.txt"), "data\n"));
    QVERIFY(scratch_->addRecordingStandIn(QStringLiteral("xdg-open")));
    {
        MainForm form;
        QAction *prefer = form.findChild<QAction *>(QStringLiteral("openInTolvane"));
        QVERIFY(prefer && prefer->isCheckable() && !prefer->isChecked());
        QCOMPARE(prefer->text(), QStringLiteral("Open files in Tolvane"));
        QVERIFY(control<QMenu>(form, "View")->actions().contains(prefer));
        prefer->trigger();
    }
    // The choice outlasts the window.
    MainForm form;
    show(form);
    QVERIFY(form.findChild<QAction *>(QStringLiteral("openInTolvane"))->isChecked());
    form.setArgosId(QStringLiteral("18862"));
    QTest::mouseClick(control(form, "DS"), Qt::LeftButton);
    auto *shown = form.findChild<TextViewer *>();
    QVERIFY(shown && shown->isVisible());
    QCOMPARE(shown->text(), QStringLiteral("data\n"));
    QVERIFY(form.statusBar()->currentMessage().isEmpty());
    QCOMPARE(form.floatViewers()->launcher()->findChild<QProcess *>(), nullptr); // nothing was started
}

void TestMainFormFloatsAndFiles::floatIsChosenByMenuAndByCursor()
{
    writeDecoder(QStringLiteral("APEXreader-v1.pl"), threeFloats);
    QVERIFY(scratch_->addRecordingStandIn(QStringLiteral("xdg-open")));
    MainForm form;
    show(form);
    QVERIFY(!control<QMenu>(form, "Float")->isEnabled()); // no run, no floats
    runAndWait(form);
    // As if the run wrote them, before its summary.
    const QDateTime ran = QFileInfo(scratch_->path(QStringLiteral("summary.txt"))).lastModified();
    for (const char *id : {"40000", "60001", "18862"}) {
        QFile data(scratch_->path(QString::fromLatin1(id) + "-data.txt"));
        QVERIFY(data.open(QIODevice::WriteOnly));
        QVERIFY(data.setFileTime(ran, QFileDevice::FileModificationTime));
    }

    // The last float is current, as the Argos ID box has always held.
    QCOMPARE(floatMenu(form), (QStringList{"40000 (APEX V1, float 100)", "60001 (APEX V1, float 101)",
                                           "18862 (APEX V1, float 4321) *"}));
    QCOMPARE(argosIdOf(form), QStringLiteral("18862"));
    QCOMPARE(form.statusBar()->currentMessage(),
             QStringLiteral("3 floats decoded; Float 18862 (APEX V1, float 4321) is current (View > Float)."));

    control<QMenu>(form, "Float")->actions().first()->trigger();
    QCOMPARE(argosIdOf(form), QStringLiteral("40000"));
    QCOMPARE(form.statusBar()->currentMessage(), QStringLiteral("Float 40000 (APEX V1, float 100)"));
    QCOMPARE(floatMenu(form).first(), QStringLiteral("40000 (APEX V1, float 100) *"));

    // A fix of the second float in the positions panel, then its properties.
    auto *positions = control<QPlainTextEdit>(form, "DSLLQ");
    positions->setFocus();
    QTRY_VERIFY(positions->hasFocus());
    QTextCursor cursor(positions->document()->findBlockByNumber(3));
    positions->setTextCursor(cursor);
    QCOMPARE(argosIdOf(form), QStringLiteral("60001"));
    QCOMPARE(form.statusBar()->currentMessage(), QStringLiteral("Float 60001 (APEX V1, float 101)"));
    QCOMPARE(floatMenu(form)[1], QStringLiteral("60001 (APEX V1, float 101) *"));
    auto *status = control<QPlainTextEdit>(form, "FSt");
    status->setFocus();
    QTRY_VERIFY(status->hasFocus());
    QTest::mouseClick(status->viewport(), Qt::LeftButton, {},
                      status->cursorRect(QTextCursor(status->document()->findBlockByNumber(1))).center());
    QCOMPARE(status->textCursor().blockNumber(), 1);
    QCOMPARE(argosIdOf(form), QStringLiteral("40000"));

    QTest::mouseClick(control(form, "DS"), Qt::LeftButton);
    const auto call = scratch_->waitForCall(QStringLiteral("xdg-open"));
    QVERIFY(call);
    QCOMPARE(call->arguments, QStringList{"./40000-data.txt"});
}

void TestMainFormFloatsAndFiles::restoredPanelsKeepTheirFloatChoice()
{
    QString status;
    for (const char *id : {"40000", "60001"})
        status += QStringLiteral("Argos ID                       : %1\nFloat type                     : APEX V2\n"
                                 "Service Argos ID               : %1\n").arg(QLatin1String(id));
    QCOMPARE(saveSession({QStringLiteral("input"), FloatType::ApexV2, {}, {}, status, QStringLiteral("40000"), false}),
             QString());
    MainForm form;
    QCOMPARE(floatMenu(form), (QStringList{"40000 (APEX V2) *", "60001 (APEX V2)"}));
    QCOMPARE(argosIdOf(form), QStringLiteral("40000"));
}

void TestMainFormFloatsAndFiles::runWithoutFloatAsksBeforeOpeningAnOlderOne()
{
    writeDecoder(QStringLiteral("APEXreader-v1.pl"), "Service Argos ID\nArgos ID\n18862\n\n");
    writeDecoder(QStringLiteral("APEXreader-v2.pl"), "Message Counts\n-\nNo Argos pass found in the input\n\n");
    QVERIFY(scratch_->write(QStringLiteral("18862-data.txt")));
    QVERIFY(scratch_->addRecordingStandIn(QStringLiteral("xdg-open")));
    MainForm form;
    show(form);

    // Before any float was ever found there is nothing to offer.
    QTest::mouseClick(control(form, "APEX2"), Qt::LeftButton);
    runAndWait(form);
    QTest::mouseClick(control(form, "DS"), Qt::LeftButton);
    QMessageBox *box = waitForBox(form);
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("This run found no float."));
    box->button(QMessageBox::Ok)->click();
    QTRY_COMPARE(form.findChild<QMessageBox *>(), nullptr);

    QTest::mouseClick(control(form, "APEX1"), Qt::LeftButton);
    runAndWait(form);
    QTest::mouseClick(control(form, "APEX2"), Qt::LeftButton);
    runAndWait(form);
    QCOMPARE(argosIdOf(form), QStringLiteral("18862")); // the box keeps its meaning
    QVERIFY(!control<QMenu>(form, "Float")->isEnabled());
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        QTest::mouseClick(control(form, "DS"), Qt::LeftButton);
        box = waitForBox(form, "noFloatQuestion");
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("This run found no float. Open 18862's files from the earlier run?"));
        QVERIFY(!scratch_->bin().exists(QStringLiteral("xdg-open.called")));
        box->button(answer)->click();
        QTRY_COMPARE(form.findChild<QMessageBox *>(), nullptr);
    }
    const auto call = scratch_->waitForCall(QStringLiteral("xdg-open"));
    QVERIFY(call);
    QCOMPARE(call->arguments, QStringList{"./18862-data.txt"});
}

void TestMainFormFloatsAndFiles::filesOfOtherRunsAreNotPassedOffAsThePanelsOwn()
{
    // The decoder writes its summary, then stops before the float's files.
    const QByteArray summary = "open my $r, '>>', 'runs.txt' or die; print $r \"$0\\n\"; close $r;\n"
                               "open my $o, '>', 'summary.txt' or die; print $o <<'END'; close $o;\n" + threeFloats + "END\n";
    QVERIFY(scratch_->write(QStringLiteral("APEXreader-v1.pl"), summary + "exit 3;\n"));
    QVERIFY(scratch_->write(QStringLiteral("18862-data.txt"), "an earlier run's\n"));
    QFile earlier(scratch_->path(QStringLiteral("18862-data.txt")));
    QVERIFY(earlier.open(QIODevice::ReadWrite));
    QVERIFY(earlier.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    earlier.close();
    QVERIFY(scratch_->addRecordingStandIn(QStringLiteral("xdg-open")));
    MainForm form;
    show(form);
    runAndWait(form);

    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        QTest::mouseClick(control(form, "DS"), Qt::LeftButton);
        QMessageBox *box = waitForBox(form, "earlierFileQuestion");
        QVERIFY(box);
        QVERIFY2(box->text().startsWith(QStringLiteral("The last run did not write 18862-data.txt; the one in the folder "
                                                       "is from an earlier run (")),
                 qPrintable(box->text()));
        QVERIFY(!scratch_->bin().exists(QStringLiteral("xdg-open.called")));
        box->button(answer)->click();
        QTRY_COMPARE(form.findChild<QMessageBox *>(), nullptr);
    }
    QVERIFY(scratch_->waitForCall(QStringLiteral("xdg-open")));

    // A file the run wrote opens without a question.
    QVERIFY(QFile::remove(scratch_->bin().filePath(QStringLiteral("xdg-open.called"))));
    QVERIFY(scratch_->write(QStringLiteral("APEXreader-v1.pl"),
                            "open my $d, '>', '18862-data.txt' or die; print $d \"this run's\\n\"; close $d;\n" + summary));
    runAndWait(form);
    QTest::mouseClick(control(form, "DS"), Qt::LeftButton);
    QVERIFY(scratch_->waitForCall(QStringLiteral("xdg-open")));
    QCOMPARE(form.findChild<QMessageBox *>(), nullptr);

    // A run that rewrote the file and failed before its summary.
    QVERIFY(QFile::remove(scratch_->bin().filePath(QStringLiteral("xdg-open.called"))));
    QVERIFY(scratch_->write(QStringLiteral("APEXreader-v1.pl"), failsAfterItsFile));
    runAndWait(form);
    QCOMPARE(form.windowTitle(), QStringLiteral("Tolvane (previous run)"));
    QTRY_VERIFY(form.findChild<QMessageBox *>());
    form.findChild<QMessageBox *>()->button(QMessageBox::Ok)->click(); // the run's failure
    QTRY_COMPARE(form.findChild<QMessageBox *>(), nullptr);
    QTest::mouseClick(control(form, "DS"), Qt::LeftButton);
    QMessageBox *box = waitForBox(form, "laterFileQuestion");
    QVERIFY(box);
    QVERIFY2(box->text().startsWith(QStringLiteral("18862-data.txt was written after the run that the panels show (")),
             qPrintable(box->text()));
    box->button(QMessageBox::No)->click();
    QTRY_COMPARE(form.findChild<QMessageBox *>(), nullptr);
    QVERIFY(!scratch_->bin().exists(QStringLiteral("xdg-open.called")));
}

// The window closed and opened again: the panels come back, and so does what
// tells their run's files from those of a run that failed after them.
void TestMainFormFloatsAndFiles::restoredPanelsTellTheirRunsFilesFromLaterOnes()
{
    QVERIFY(scratch_->addRecordingStandIn(QStringLiteral("xdg-open")));
    const QByteArray writesItsFile = "open my $d, '>', '18862-data.txt' or die; print $d \"this run's\\n\"; close $d;\n";
    writeDecoder(QStringLiteral("APEXreader-v1.pl"), threeFloats);
    QVERIFY(scratch_->write(QStringLiteral("APEXreader-v1.pl"), writesItsFile + scratch_->read(QStringLiteral("APEXreader-v1.pl"))));
    {
        MainForm form;
        show(form);
        runAndWait(form);
        QCOMPARE(argosIdOf(form), QStringLiteral("18862"));
    }
    {
        // The run's own file opens without a question.
        MainForm form;
        show(form);
        QCOMPARE(argosIdOf(form), QStringLiteral("18862"));
        QTest::mouseClick(control(form, "DS"), Qt::LeftButton);
        QVERIFY(scratch_->waitForCall(QStringLiteral("xdg-open")));
        QCOMPARE(form.findChild<QMessageBox *>(), nullptr);
        QVERIFY(QFile::remove(scratch_->bin().filePath(QStringLiteral("xdg-open.called"))));

        // A run that rewrote the file and failed before its summary.
        QVERIFY(scratch_->write(QStringLiteral("APEXreader-v1.pl"), failsAfterItsFile));
        runAndWait(form);
        QTRY_VERIFY(form.findChild<QMessageBox *>());
        form.findChild<QMessageBox *>()->button(QMessageBox::Ok)->click();
        QTRY_COMPARE(form.findChild<QMessageBox *>(), nullptr);
    }
    {
        MainForm form;
        show(form);
        QCOMPARE(form.windowTitle(), QStringLiteral("Tolvane (previous run)"));
        QTest::mouseClick(control(form, "DS"), Qt::LeftButton);
        QMessageBox *box = waitForBox(form, "laterFileQuestion");
        QVERIFY(box);
        QVERIFY2(box->text().startsWith(QStringLiteral("18862-data.txt was written after the run that the panels show (")),
                 qPrintable(box->text()));
        box->button(QMessageBox::No)->click();
        QTRY_COMPARE(form.findChild<QMessageBox *>(), nullptr);
        QVERIFY(!scratch_->bin().exists(QStringLiteral("xdg-open.called")));

        // A run that found no float.
        writeDecoder(QStringLiteral("APEXreader-v1.pl"), "Message Counts\nx\nNo Argos pass found in the input\n\n");
        runAndWait(form);
        QCOMPARE(argosIdOf(form), QStringLiteral("18862"));
    }
    // Still none, and 18862's files are still offered as the earlier run's.
    MainForm form;
    show(form);
    QTest::mouseClick(control(form, "DS"), Qt::LeftButton);
    QMessageBox *box = waitForBox(form, "noFloatQuestion");
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("This run found no float. Open 18862's files from the earlier run?"));
    box->button(QMessageBox::No)->click();
    QTRY_COMPARE(form.findChild<QMessageBox *>(), nullptr);
    QVERIFY(!scratch_->bin().exists(QStringLiteral("xdg-open.called")));
}

void TestMainFormFloatsAndFiles::missingFileSaysWhetherTheLastRunDecodedTheFloat_data()
{
    QTest::addColumn<bool>("run");
    QTest::addColumn<QString>("why");

    QTest::newRow("decoded, no data file written")
        << true << "the run that decoded this float wrote none, or it was removed since";
    QTest::newRow("panels of the last session") << false << "decode this float's messages first";
}

void TestMainFormFloatsAndFiles::missingFileSaysWhetherTheLastRunDecodedTheFloat()
{
    QFETCH(bool, run);
    QFETCH(QString, why);

    // The float in the panels, and no file of it in the folder.
    if (!run)
        QCOMPARE(saveSession({QStringLiteral("input"), FloatType::ApexV1, {}, {}, QString::fromLatin1(threeFloats),
                              QStringLiteral("18862"), false}),
                 QString());
    writeDecoder(QStringLiteral("APEXreader-v1.pl"), threeFloats);
    MainForm form;
    show(form);
    if (run)
        runAndWait(form);
    QCOMPARE(argosIdOf(form), QStringLiteral("18862"));

    QTest::mouseClick(control(form, "DS"), Qt::LeftButton);
    QMessageBox *box = waitForBox(form);
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("There is no 18862-data.txt in %1: %2").arg(scratch_->work().absolutePath(), why));
}

void TestMainFormFloatsAndFiles::listingOpensFromAFile()
{
    QVERIFY(scratch_->write(QStringLiteral("listing.csv"), "platformId;rawData\n18862;00AB\n"));
    MainForm form;
    show(form);
    auto *input = control<QPlainTextEdit>(form, "InputData");
    input->setPlainText(QStringLiteral("pasted before"));

    QAction *open = form.findChild<QAction *>(QStringLiteral("OpenListing"));
    QVERIFY(open);
    QCOMPARE(open->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    const QList<QAction *> fileMenu = control<QMenu>(form, "File")->actions();
    QVERIFY(fileMenu.indexOf(open) < fileMenu.indexOf(form.findChild<QAction *>(QStringLiteral("Exit"))));

    input->setFocus();
    QTest::keyClick(input, Qt::Key_O, Qt::ControlModifier);
    QFileDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = form.findChild<QFileDialog *>()) && dialog->isVisible());
    QVERIFY(dialog->nameFilters().first().contains(u"*.csv"));
    QVERIFY(dialog->nameFilters().first().contains(u"*.xml"));
    // Not in the working directory, which holds the program's own files.
    QCOMPARE(dialog->directory().absolutePath(), QDir::home().absolutePath());
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    emit dialog->fileSelected(scratch_->path(QStringLiteral("listing.csv")));
    dialog->close();
    QTRY_VERIFY(!form.findChild<QFileDialog *>());
    form.listingInput()->chooseFile();
    QTRY_VERIFY((dialog = form.findChild<QFileDialog *>()) && dialog->isVisible());
    QCOMPARE(dialog->directory().absolutePath(), QFileInfo(scratch_->path(QStringLiteral("listing.csv"))).absolutePath());
    dialog->close();

    QCOMPARE(input->toPlainText(), QStringLiteral("platformId;rawData\n18862;00AB\n"));
    QCOMPARE(form.statusBar()->currentMessage(), QStringLiteral("Loaded listing.csv into Input Data."));
    input->undo(); // as a paste can be undone
    QCOMPARE(input->toPlainText(), QStringLiteral("pasted before"));

    // A listing as long as a paste that keeps no undo record keeps none either.
    const QByteArray line = "18862  1 31 A  2 2009-10-31 17:08:17  -68.570   77.964\n";
    QVERIFY(scratch_->write(QStringLiteral("long.txt"), line.repeated(MainForm::undoHistoryLimitChars / line.size() + 1)));
    QVERIFY(form.listingInput()->load({scratch_->path(QStringLiteral("long.txt"))}));
    QVERIFY(input->document()->characterCount() > MainForm::undoHistoryLimitChars);
    QVERIFY(!input->document()->isUndoAvailable());
}

void TestMainFormFloatsAndFiles::droppedFilesReplaceTheInput()
{
    QVERIFY(scratch_->write(QStringLiteral("a.txt"), "first pass")); // no line break at its end
    QVERIFY(scratch_->write(QStringLiteral("b.xml"), "<data/>\n"));
    MainForm form;
    show(form);
    auto *input = control<QPlainTextEdit>(form, "InputData");

    // Text dropped is inserted as ever.
    input->setPlainText(QStringLiteral("before"));
    QMimeData text;
    text.setText(QStringLiteral("dropped text "));
    const QPoint start = input->cursorRect(QTextCursor(input->document())).center();
    QDragEnterEvent enter(start, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(input->viewport(), &enter);
    QDropEvent drop(start, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(input->viewport(), &drop);
    QCOMPARE(input->toPlainText(), QStringLiteral("dropped text before"));

    // Files, on Input Data or anywhere in the window, replace the text.
    dropFiles(input->viewport(), {scratch_->path(QStringLiteral("a.txt")), scratch_->path(QStringLiteral("b.xml"))});
    QCOMPARE(input->toPlainText(), QStringLiteral("first pass\n<data/>\n"));
    QCOMPARE(form.statusBar()->currentMessage(), QStringLiteral("Loaded 2 files into Input Data, a.txt first."));
    dropFiles(control<QPlainTextEdit>(form, "MC")->viewport(), {scratch_->path(QStringLiteral("b.xml"))});
    QCOMPARE(input->toPlainText(), QStringLiteral("<data/>\n"));
    QCOMPARE(control<QPlainTextEdit>(form, "MC")->toPlainText(), QString());
    dropFiles(&form, {scratch_->path(QStringLiteral("a.txt"))});
    QCOMPARE(input->toPlainText(), QStringLiteral("first pass"));
}

void TestMainFormFloatsAndFiles::unfitFilesLeaveTheInputAsItWas_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("why");

    QTest::newRow("binary") << "picture.png" << "it is not a text file (it holds binary data).";
    QTest::newRow("too large") << "huge.txt" << "it holds 101 bytes, more than the 100 bytes that Tolvane reads.";
    QTest::newRow("gone before it was read") << "gone.txt" << "there is no such file.";
}

void TestMainFormFloatsAndFiles::unfitFilesLeaveTheInputAsItWas()
{
    QFETCH(QString, file);
    QFETCH(QString, why);

    QVERIFY(scratch_->write(QStringLiteral("picture.png"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
    QVERIFY(scratch_->write(QStringLiteral("huge.txt"), QByteArray(101, 'x')));
    QVERIFY(scratch_->write(QStringLiteral("fine.txt"), "fine\n"));
    MainForm form;
    show(form);
    form.listingInput()->setSizeLimit(100);
    auto *input = control<QPlainTextEdit>(form, "InputData");
    input->setPlainText(QStringLiteral("pasted before"));

    // With a fit file before it, still nothing is loaded.
    dropFiles(input->viewport(), {scratch_->path(QStringLiteral("fine.txt")), scratch_->path(file)});
    QMessageBox *box = waitForBox(form);
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Could not read %1: %2 No file was loaded.").arg(scratch_->path(file), why));
    QCOMPARE(input->toPlainText(), QStringLiteral("pasted before"));
    box->button(QMessageBox::Ok)->click();
    QTRY_COMPARE(form.findChild<QMessageBox *>(), nullptr);
    QVERIFY(!input->document()->isUndoAvailable());
}

void TestMainFormFloatsAndFiles::suggestedFloatTypeIsOffered_data()
{
    QTest::addColumn<bool>("yes");

    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
}

void TestMainFormFloatsAndFiles::suggestedFloatTypeIsOffered()
{
    QFETCH(bool, yes);

    writeDecoder(QStringLiteral("APEXreader-v2.pl"),
                 "Suggested float type: APEX V1\nMessage Counts\n-\nas V2\n\n");
    // Decoded right, its own messages would suggest the other layout no more.
    writeDecoder(QStringLiteral("APEXreader-v1.pl"), "Suggested float type: APEX V2\nMessage Counts\n-\nas V1\n\n");
    MainForm form;
    show(form);
    QTest::mouseClick(control(form, "APEX2"), Qt::LeftButton);
    runAndWait(form);
    QCOMPARE(control<QPlainTextEdit>(form, "MC")->toPlainText(), QStringLiteral("as V2\n"));

    QMessageBox *box = waitForBox(form, "floatTypeQuestion");
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("These look like APEX V1 messages. Decode them as APEX V1?"));
    box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    if (yes) {
        QTRY_COMPARE_WITH_TIMEOUT(control<QPlainTextEdit>(form, "MC")->toPlainText(), QStringLiteral("as V1\n"), 20000);
        QTRY_VERIFY(control(form, "Start")->isEnabled());
        QVERIFY(control<QRadioButton>(form, "APEX1")->isChecked());
    }
    // A second offer would have come with the run's end, and stayed.
    QTRY_COMPARE(form.findChild<QMessageBox *>(), nullptr);
    QCOMPARE(scratch_->read(QStringLiteral("runs.txt")),
             yes ? QByteArray("APEXreader-v2.pl\nAPEXreader-v1.pl\n") : QByteArray("APEXreader-v2.pl\n"));
    if (!yes) {
        QVERIFY(control<QRadioButton>(form, "APEX2")->isChecked());
        QCOMPARE(control<QPlainTextEdit>(form, "MC")->toPlainText(), QStringLiteral("as V2\n"));
    }
}

QTEST_MAIN(TestMainFormFloatsAndFiles)
#include "tst_main_form_floats_and_files.moc"
