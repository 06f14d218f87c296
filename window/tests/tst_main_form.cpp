#include "file_size_limit.h"
#include "main_form.h"
#include "saved_session.h"
#include "scratch.h"
#include "summary_reader.h"

#include <QtTest>
#include <QtWidgets>

#include <cerrno>
#include <cstring>
#include <signal.h>

// The real window in a temporary working directory, with small Perl
// decoders written by each test and run as real child processes.
class TestMainForm : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layoutIsFixedToThePixel_data();
    void layoutIsFixedToThePixel();
    void clientAreaAndControlsInFront();
    void textBoxesAndFonts();
    void panelFontIsFixedPitchWhateverTheFace_data();
    void panelFontIsFixedPitchWhateverTheFace();
    void captionsFitTheirControls();
    void tabFollowsTheLayoutOrder();
    void startState();

    void runFillsThePanels_data();
    void runFillsThePanels();
    void goIsDisabledWhileRunning();
    void failedRunIsReported_data();
    void failedRunIsReported();
    void decoderTroubleGoesToTheStatusBar_data();
    void decoderTroubleGoesToTheStatusBar();
    void closingDuringARunStopsTheDecoder_data();
    void closingDuringARunStopsTheDecoder();
    void stopEndsTheRun_data();
    void stopEndsTheRun();
    void secondWindowWaitsForTheFirst();
    void aSummaryWithoutAnIdKeepsTheFloat();
    void sessionSurvivesARestart();
    void sessionsAreSavedNewestLast();
    void windowsOpenTogetherKeepTheirOwnSessions();
    void largePasteClearsTheUndoHistory();

    void ctrlXIsExitEverywhere_data();
    void ctrlXIsExitEverywhere();
    void shiftDeleteStillCuts();

    void viewerButtonsStartTheirPrograms_data();
    void viewerButtonsStartTheirPrograms();
    void viewerProblemsAreReported_data();
    void viewerProblemsAreReported();

private:
    void writeDecoder(const QString &script, const QByteArray &perlBody);
    void show(MainForm &form);

    QString startDirectory_;
    std::unique_ptr<Scratch> scratch_;
};

namespace {

// The summary's columns line up only if every character is as wide as the next.
bool monospaced(const QFont &font)
{
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(QStringLiteral("iiiii")) == metrics.horizontalAdvance(QStringLiteral("WWWWW"))
        && metrics.horizontalAdvance(QStringLiteral("  ...")) == metrics.horizontalAdvance(QStringLiteral("00000"));
}

// Windows of a fixed size make the offscreen platform say this at every show.
QtMessageHandler testLibHandler = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message != u"This plugin does not support propagateSizeHints()")
        testLibHandler(type, context, message);
}

template <typename T = QWidget>
T *control(const MainForm &form, const char *name)
{
    return form.findChild<T *>(QString::fromLatin1(name));
}

QString textOf(const MainForm &form, const char *name)
{
    if (auto *box = control<QPlainTextEdit>(form, name))
        return box->toPlainText();
    return control<QLineEdit>(form, name)->text();
}

const char *const boxNames[] = {"InputData", "DSLLQ", "MC", "FSt", "argosid"};

// A summary with every section, whose body lines name the decoder that wrote it.
const QByteArray summaryWriter = R"perl(
    open my $in, '<', $ARGV[0] or die "no input: $!"; local $/; my $seen = <$in>; close $in;
    open my $s, '>', 'seen.txt' or die; print $s $seen; close $s;
    open my $o, '>', 'summary.txt' or die;
    print $o "Position Information Summary\nDate Time Latitude Longitude Quality\n",
             "2026-01-02 03:04:05  -12.345   45.678  2\n$0\n\n",
             "Message Counts\nkind count\ntotal 12\n\n",
             "Float Properties\nname value\nfirmware $0\n\n",
             "Service Argos ID\nid\n18862\n\n";
    close $o;
)perl";

} // namespace

void TestMainForm::initTestCase()
{
    // A test closes windows; that must not end the test program.
    QApplication::setQuitOnLastWindowClosed(false);
    testLibHandler = qInstallMessageHandler(quietHandler);
    // The operator's settings stay out of the tests, and the tests' out of the operator's.
    static QTemporaryDir settings;
    QVERIFY(settings.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    startDirectory_ = QDir::currentPath();
    // The saved session goes to this run's own folder, never to the user's,
    // nor to that of another checkout's tests running at the same time.
    qputenv("XDG_DATA_HOME", QFile::encodeName(settings.path()));
    QVERIFY(savedSessionPath().startsWith(settings.path()));
}

void TestMainForm::init()
{
    scratch_ = std::make_unique<Scratch>();
    QVERIFY(scratch_->isValid());
    // Tolvane works in the directory it was started in.
    QVERIFY(QDir::setCurrent(scratch_->work().path()));
    QFile::remove(savedSessionPath());
}

void TestMainForm::cleanup()
{
    QDir::setCurrent(startDirectory_);
    scratch_.reset(); // gives the search path back before the next test makes its own
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QFile::remove(savedSessionPath());
}

void TestMainForm::writeDecoder(const QString &script, const QByteArray &perlBody)
{
    QVERIFY(scratch_->write(script, "use strict; use warnings;\n" + perlBody));
}

void TestMainForm::show(MainForm &form)
{
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
}

void TestMainForm::layoutIsFixedToThePixel_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("geometry");

    // Left, top, width and height in pixels: the layout's twips over 15.
    auto row = [](const char *name, const char *kind, const char *container, const char *caption, int x, int y,
                  int w, int h) {
        QTest::newRow(name) << name << kind << container << caption << QRect(x, y, w, h);
    };
    row("IFrame", "QGroupBox", "form", "Input Data", 8, 8, 369, 665);
    row("InputData", "QPlainTextEdit", "IFrame", "", 8, 56, 353, 601);
    row("OFrame", "QGroupBox", "form", "Output Summary", 384, 8, 385, 665);
    row("lblDSLLQ", "QLabel", "OFrame", "Date Time, Latitude, Longitude, Quality", 8, 16, 185, 17);
    row("DSLLQ", "QPlainTextEdit", "OFrame", "", 8, 32, 369, 177);
    row("lblMC", "QLabel", "OFrame", "Message Counts", 8, 216, 89, 17);
    row("MC", "QPlainTextEdit", "OFrame", "", 8, 232, 369, 265);
    row("lblFS", "QLabel", "OFrame", "Float Status", 8, 504, 145, 17);
    row("FSt", "QPlainTextEdit", "OFrame", "", 8, 520, 369, 137);
    row("Start", "QPushButton", "IFrame", "GO!", 240, 16, 49, 33);
    row("PROVORSBES", "QRadioButton", "IFrame", "PROVOR SBE STANDARD", 80, 16, 153, 13);
    row("APEX2", "QRadioButton", "IFrame", "APEX V2", 8, 32, 73, 13);
    row("APEX1", "QRadioButton", "IFrame", "APEX V1", 8, 16, 73, 13);
    row("SVG", "QPushButton", "form", "SVG Graph", 304, 24, 65, 17);
    row("argosid", "QLineEdit", "form", "", 728, 16, 33, 19);
    row("DS", "QPushButton", "form", "Text Data", 304, 40, 65, 17);
}

void TestMainForm::layoutIsFixedToThePixel()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, container);
    QFETCH(QString, caption);
    QFETCH(QRect, geometry);

    MainForm form;
    show(form);
    QWidget *widget = form.findChild<QWidget *>(name);
    QVERIFY(widget);
    QVERIFY2(widget->inherits(kind.toLatin1()), widget->metaObject()->className());
    QWidget *expectedContainer = container == u"form" ? form.centralWidget() : form.findChild<QWidget *>(container);
    QCOMPARE(widget->parentWidget(), expectedContainer);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->isVisible(), name != u"argosid");

    QString shown;
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        shown = button->text();
    else if (auto *label = qobject_cast<QLabel *>(widget))
        shown = label->text();
    else if (auto *frame = qobject_cast<QGroupBox *>(widget))
        shown = frame->title();
    QCOMPARE(shown, caption);
}

void TestMainForm::clientAreaAndControlsInFront()
{
    MainForm form;
    show(form);
    QCOMPARE(form.windowTitle(), QStringLiteral("Tolvane"));
    QCOMPARE(form.centralWidget()->size(), QSize(774, 677));
    // The menu bar lies above the client area and the status bar below it.
    QCOMPARE(form.menuBar()->geometry().bottom() + 1, form.centralWidget()->y());
    QCOMPARE(form.centralWidget()->geometry().bottom() + 1, form.statusBar()->y());

    // The form's own buttons cover the input frame where they overlap it.
    for (const char *name : {"SVG", "DS"}) {
        QWidget *button = control(form, name);
        QCOMPARE(form.centralWidget()->childAt(button->geometry().center()), button);
    }
    QVERIFY(control(form, "IFrame")->geometry().contains(control(form, "SVG")->geometry()));
}

void TestMainForm::textBoxesAndFonts()
{
    MainForm form;
    auto *input = control<QPlainTextEdit>(form, "InputData");
    QCOMPARE(input->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(input->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(input->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!input->isReadOnly());

    for (const char *name : {"DSLLQ", "MC", "FSt"}) {
        auto *panel = control<QPlainTextEdit>(form, name);
        QCOMPARE(panel->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(panel->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(panel->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(!panel->isReadOnly());
        const QFont font = panel->font();
        QCOMPARE(font.pointSizeF(), 9.75);
        QCOMPARE(font.weight(), QFont::Normal);
        QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());
        QVERIFY2(monospaced(font), qPrintable(QFontInfo(font).family()));
    }
    QCOMPARE(control<QLineEdit>(form, "argosid")->maxLength(), 32767); // no limit of its own
}

void TestMainForm::panelFontIsFixedPitchWhateverTheFace_data()
{
    QTest::addColumn<QString>("family");

    QTest::newRow("Courier") << "Courier";
    QTest::newRow("a proportional face") << QFontInfo(QApplication::font()).family();
    QTest::newRow("no such face") << "Tolvane Test No Such Face";
}

void TestMainForm::panelFontIsFixedPitchWhateverTheFace()
{
    QFETCH(QString, family);

    QVERIFY2(!monospaced(QApplication::font()), "the proportional row needs a proportional face");
    const QFont font = MainForm::fixedPitchFont(family, 9.75);
    QVERIFY2(monospaced(font), qPrintable(QFontInfo(font).family()));
    QCOMPARE(font.pointSizeF(), 9.75);
    QCOMPARE(font.weight(), QFont::Normal);
}

void TestMainForm::captionsFitTheirControls()
{
    MainForm form;
    show(form);
    for (const char *name : {"IFrame", "OFrame", "lblDSLLQ", "lblMC", "lblFS", "Start", "PROVORSBES", "APEX2", "APEX1",
                             "SVG", "DS"}) {
        QWidget *widget = control(form, name);
        const QFontMetrics metrics(widget->font());
        QRect room = widget->contentsRect();
        QString caption;
        QStyleOptionButton option;
        option.initFrom(widget);
        if (auto *radio = qobject_cast<QRadioButton *>(widget)) {
            option.text = caption = radio->text();
            room = widget->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, widget);
            const QRect indicator = widget->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, widget);
            QVERIFY2(widget->rect().contains(indicator), name);
        } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
            option.text = caption = button->text();
            room = widget->style()->subElementRect(QStyle::SE_PushButtonContents, &option, widget);
        } else if (auto *label = qobject_cast<QLabel *>(widget)) {
            caption = label->text();
        } else {
            caption = qobject_cast<QGroupBox *>(widget)->title();
        }
        const QRect ink = metrics.tightBoundingRect(caption);
        QVERIFY2(metrics.horizontalAdvance(caption) <= room.width(),
                 qPrintable(QStringLiteral("%1: %2 px of text in %3 px").arg(name).arg(metrics.horizontalAdvance(caption)).arg(room.width())));
        QVERIFY2(ink.height() <= room.height(), name);
        QVERIFY2(widget->font().pointSizeF() >= 6.0, name);
    }
}

void TestMainForm::tabFollowsTheLayoutOrder()
{
    MainForm form;
    show(form);
    QTRY_COMPARE(QApplication::focusWidget(), control(form, "InputData"));

    // The chain holds every control that takes focus, in the tab order of the layout.
    const QStringList order{"InputData", "DSLLQ", "MC", "FSt", "Start", "PROVORSBES", "APEX2", "APEX1", "SVG", "DS"};
    QStringList chain;
    QWidget *widget = control(form, "InputData");
    do {
        if (order.contains(widget->objectName()))
            chain << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != control(form, "InputData"));
    QCOMPARE(chain, order);

    auto tabs = [](int count, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QStringList visited;
        for (int i = 0; i < count; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
            visited << QApplication::focusWidget()->objectName();
        }
        return visited;
    };
    // The option buttons are one stop, at the selected one.
    QCOMPARE(tabs(8), (QStringList{"DSLLQ", "MC", "FSt", "Start", "APEX1", "SVG", "DS", "InputData"}));
    QTest::mouseClick(control(form, "PROVORSBES"), Qt::LeftButton);
    control(form, "Start")->setFocus();
    QCOMPARE(tabs(2), (QStringList{"PROVORSBES", "SVG"}));
    QCOMPARE(tabs(2, Qt::ShiftModifier), (QStringList{"PROVORSBES", "Start"}));

    // Tab moved the focus out of the text boxes instead of going into them.
    for (const char *name : boxNames)
        QCOMPARE(textOf(form, name), QString());
    for (const char *name : {"IFrame", "OFrame", "lblDSLLQ", "lblMC", "lblFS", "argosid"})
        QCOMPARE(control(form, name)->focusPolicy(), Qt::NoFocus);
}

void TestMainForm::startState()
{
    MainForm form;
    show(form);
    for (const char *name : boxNames)
        QCOMPARE(textOf(form, name), QString());
    for (const char *name : {"Start", "SVG", "DS"})
        QVERIFY(control(form, name)->isEnabled());
    QVERIFY(form.statusBar()->currentMessage().isEmpty());

    auto *file = control<QMenu>(form, "File");
    QVERIFY(file);
    QCOMPARE(file->title().remove(u'&'), QStringLiteral("File"));
    auto *exit = form.findChild<QAction *>(QStringLiteral("Exit"));
    QVERIFY(exit && file->actions().contains(exit));
    QCOMPARE(exit->text().remove(u'&'), QStringLiteral("Exit"));
    QCOMPARE(exit->shortcut(), QKeySequence(QStringLiteral("Ctrl+X")));

    // One exclusive group: exactly one float type at any time, APEX V1 first.
    const char *const options[] = {"APEX1", "APEX2", "PROVORSBES"};
    auto checked = [&] {
        QStringList names;
        for (const char *name : options)
            if (control<QRadioButton>(form, name)->isChecked())
                names << QString::fromLatin1(name);
        return names;
    };
    QCOMPARE(checked(), QStringList{"APEX1"});
    QCOMPARE(form.selectedType(), FloatType::ApexV1);
    for (const char *name : {"PROVORSBES", "APEX2", "APEX2", "APEX1"}) {
        QTest::mouseClick(control(form, name), Qt::LeftButton);
        QCOMPARE(checked(), QStringList{QString::fromLatin1(name)});
    }
}

void TestMainForm::runFillsThePanels_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("script");

    QTest::newRow("APEX V1") << "APEX1" << "APEXreader-v1.pl";
    QTest::newRow("APEX V2") << "APEX2" << "APEXreader-v2.pl";
    QTest::newRow("PROVOR SBE STANDARD") << "PROVORSBES" << "PROVORreader-SBE-standard.pl";
}

void TestMainForm::runFillsThePanels()
{
    QFETCH(QString, option);
    QFETCH(QString, script);

    for (const DecoderRow &row : decoderTable)
        writeDecoder(QString::fromLatin1(row.commandLine).section(u' ', 1, 1), summaryWriter);
    MainForm form;
    show(form);
    control(form, "SVG")->setEnabled(false); // as a run that ended in an error may leave it

    auto *input = control<QPlainTextEdit>(form, "InputData");
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("18862 2 31"));
    QTest::keyClick(input, Qt::Key_Return);
    QTest::keyClicks(input, QStringLiteral("2026-01-02 03:04:05  1  9A"));
    QTest::mouseClick(control(form, option.toLatin1()), Qt::LeftButton);
    QTest::mouseClick(control(form, "Start"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(control(form, "SVG")->isEnabled(), 20000);

    QCOMPARE(scratch_->read(QStringLiteral("seen.txt")), QByteArray("18862 2 31\n2026-01-02 03:04:05  1  9A"));
    QCOMPARE(textOf(form, "DSLLQ"), "2026-01-02 03:04:05  -12.345   45.678  2\n" + script + "\n");
    QCOMPARE(textOf(form, "MC"), QStringLiteral("total 12\n"));
    QCOMPARE(textOf(form, "FSt"), "firmware " + script + "\n" + argosIdPrefix + "18862\n");
    QCOMPARE(textOf(form, "argosid"), QStringLiteral("18862"));
    QVERIFY(control(form, "Start")->isEnabled());
    QVERIFY(form.statusBar()->currentMessage().isEmpty());
    QVERIFY(!scratch_->work().exists(QStringLiteral("temp.txt")));
}

void TestMainForm::goIsDisabledWhileRunning()
{
    // Runs until the test lets it finish, and counts its starts.
    writeDecoder(QStringLiteral("APEXreader-v1.pl"), R"perl(
        open my $r, '>>', 'runs.txt' or die; print $r "run\n"; close $r;
        select undef, undef, undef, 0.02 until -e 'release';
        open my $o, '>', 'summary.txt' or die; print $o "Message Counts\n-\ndone\n"; close $o;
    )perl");
    MainForm form;
    show(form);
    QWidget *start = control(form, "Start");

    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(scratch_->work().exists(QStringLiteral("runs.txt")), 20000);
    QVERIFY(!start->isEnabled());
    QCOMPARE(form.statusBar()->currentMessage(), QStringLiteral("Running APEX V1 decoder..."));
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
    // The window still serves its events: it takes input and repaints.
    QTest::keyClicks(control(form, "InputData"), QStringLiteral("typed meanwhile"));
    QCOMPARE(textOf(form, "InputData"), QStringLiteral("typed meanwhile"));
    QTest::mouseClick(start, Qt::LeftButton);
    QTest::qWait(200);

    QVERIFY(scratch_->write(QStringLiteral("release"), ""));
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 20000);
    QCOMPARE(textOf(form, "MC"), QStringLiteral("done\n"));
    QCOMPARE(scratch_->read(QStringLiteral("runs.txt")), QByteArray("run\n"));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QVERIFY(form.statusBar()->currentMessage().isEmpty());
    // The session saved after the run keeps what was typed during it.
    QTRY_COMPARE(loadSession().value_or(SavedSession{}).input, QStringLiteral("typed meanwhile"));
}

void TestMainForm::failedRunIsReported_data()
{
    QTest::addColumn<QByteArray>("decoder");
    QTest::addColumn<bool>("oldSummary");
    QTest::addColumn<bool>("perlOnPath");
    QTest::addColumn<bool>("stagingBlocked");
    QTest::addColumn<bool>("earlierRun"); // the panels show one
    QTest::addColumn<QString>("message");

    const QByteArray writesNothing = "exit 0;\n";
    QTest::newRow("no summary") << writesNothing << false << true << false << true
                                << "Could not open \"summary.txt\": No such file or directory.";
    QTest::newRow("stale summary") << writesNothing << true << true << false << true
                                   << "The decoder wrote no new summary.txt.";
    QTest::newRow("no perl") << writesNothing << false << false << false << true
                             << "Could not start the decoder \"perl APEXreader-v2.pl temp.txt\": "
                                "there is no program \"perl\" on the search path";
    // Fails before any decoder starts.
    QTest::newRow("input cannot be staged") << writesNothing << false << true << true << true
                                            << "Could not replace \"temp.txt\": Is a directory";
    QTest::newRow("first run") << writesNothing << false << true << false << false
                               << "Could not open \"summary.txt\": No such file or directory.";
}

void TestMainForm::failedRunIsReported()
{
    QFETCH(QByteArray, decoder);
    QFETCH(bool, oldSummary);
    QFETCH(bool, perlOnPath);
    QFETCH(bool, stagingBlocked);
    QFETCH(bool, earlierRun);
    QFETCH(QString, message);

    writeDecoder(QStringLiteral("APEXreader-v2.pl"), decoder);
    if (stagingBlocked)
        QVERIFY(scratch_->work().mkdir(QStringLiteral("temp.txt")));
    if (oldSummary)
        QVERIFY(scratch_->write(QStringLiteral("summary.txt"), "Message Counts\n-\nold\n"));
    MainForm form;
    show(form);
    QTest::mouseClick(control(form, "APEX2"), Qt::LeftButton);
    const QString input = QStringLiteral("pasted\nmessages");
    control<QPlainTextEdit>(form, "InputData")->setPlainText(input);
    const QString earlier = earlierRun ? QStringLiteral("earlier %1\n") : QString();
    for (const char *name : {"DSLLQ", "MC", "FSt"})
        control<QPlainTextEdit>(form, name)->setPlainText(earlier.arg(QLatin1String(name)));
    form.setArgosId(earlierRun ? QStringLiteral("18862") : QString());
    if (!perlOnPath)
        scratch_->hideSystemPrograms();

    QTest::mouseClick(control(form, "Start"), Qt::LeftButton);
    QMessageBox *box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((box = form.findChild<QMessageBox *>()) && box->isVisible(), 20000);
    QCOMPARE(box->text(), message);
    QCOMPARE(box->icon(), QMessageBox::Warning);

    // Everything as it was, and GO! ready for another try.
    QCOMPARE(textOf(form, "InputData"), input);
    QVERIFY(control<QRadioButton>(form, "APEX2")->isChecked());
    for (const char *name : {"DSLLQ", "MC", "FSt"})
        QCOMPARE(textOf(form, name), earlier.arg(QLatin1String(name)));
    QCOMPARE(textOf(form, "argosid"), earlierRun ? QStringLiteral("18862") : QString());
    QCOMPARE(form.argosId(), earlierRun ? QStringLiteral("18862") : QString());
    QVERIFY(control(form, "Start")->isEnabled());
    // The panels are marked as the previous run's until the next run; empty
    // panels are no run's.
    QCOMPARE(form.windowTitle(), earlierRun ? QStringLiteral("Tolvane (previous run)") : QStringLiteral("Tolvane"));
    const QString stale = earlierRun ? QStringLiteral("The last run failed; the panels show the run before it.")
                                     : QStringLiteral("The run failed.");
    QCOMPARE(form.statusBar()->currentMessage(), stale);
    QStatusTipEvent emptyTip{QString()}; // as a menu item's, under the mouse
    QApplication::sendEvent(&form, &emptyTip);
    QCOMPARE(form.statusBar()->currentMessage(), stale);

    box->button(QMessageBox::Ok)->click();
    QTRY_COMPARE(form.findChild<QMessageBox *>(), nullptr);
    QVERIFY(form.isVisible());
}

void TestMainForm::decoderTroubleGoesToTheStatusBar_data()
{
    QTest::addColumn<QByteArray>("ending");
    QTest::addColumn<QString>("status");

    QTest::newRow("exit status") << QByteArray("exit 3;")
                                 << "The APEX V1 decoder exited with status 3; its summary is shown.";
    QTest::newRow("killed") << QByteArray("kill 'KILL', $$;")
                            << "The APEX V1 decoder was killed by signal 9; its summary is shown.";
}

void TestMainForm::decoderTroubleGoesToTheStatusBar()
{
    QFETCH(QByteArray, ending);
    QFETCH(QString, status);

    writeDecoder(QStringLiteral("APEXreader-v1.pl"),
                 "open my $o, '>', 'summary.txt' or die; print $o \"Message Counts\\n-\\npartial\\n\"; close $o;\n"
                     + ending);
    MainForm form;
    show(form);
    QTest::mouseClick(control(form, "Start"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(textOf(form, "MC"), QStringLiteral("partial\n"), 20000);
    QTRY_VERIFY(control(form, "Start")->isEnabled());
    QCOMPARE(form.statusBar()->currentMessage(), status);
    QCOMPARE(form.findChild<QMessageBox *>(), nullptr);
}

void TestMainForm::closingDuringARunStopsTheDecoder_data()
{
    QTest::addColumn<bool>("byExit");

    QTest::newRow("close the window") << false;
    QTest::newRow("File > Exit") << true;
}

void TestMainForm::closingDuringARunStopsTheDecoder()
{
    QFETCH(bool, byExit);

    writeDecoder(QStringLiteral("APEXreader-v1.pl"), R"perl(
        open my $p, '>', 'pid.part' or die; print $p $$; close $p; rename 'pid.part', 'pid';
        sleep 60;
        open my $o, '>', 'summary.txt' or die; print $o "Message Counts\n-\nlate\n"; close $o;
    )perl");
    MainForm form;
    show(form);
    QTest::mouseClick(control(form, "Start"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(scratch_->work().exists(QStringLiteral("pid")), 20000);
    const pid_t decoder = scratch_->read(QStringLiteral("pid")).toInt();
    QVERIFY(decoder > 0);
    QCOMPARE(::kill(decoder, 0), 0);

    if (byExit)
        form.findChild<QAction *>(QStringLiteral("Exit"))->trigger();
    else
        form.close();
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 20000);
    errno = 0;
    QCOMPARE(::kill(decoder, 0), -1);
    QCOMPARE(errno, ESRCH);
    QCOMPARE(textOf(form, "MC"), QString());
    QCOMPARE(form.findChild<QMessageBox *>(), nullptr);
}

void TestMainForm::stopEndsTheRun_data()
{
    QTest::addColumn<bool>("byEsc");

    QTest::newRow("Esc in the input box") << true;
    QTest::newRow("Stop in the status bar") << false;
}

void TestMainForm::stopEndsTheRun()
{
    QFETCH(bool, byEsc);

    // A hung decoder that also ignores the polite request.
    writeDecoder(QStringLiteral("APEXreader-v1.pl"), R"perl(
        $SIG{TERM} = 'IGNORE';
        open my $p, '>', 'pid.part' or die; print $p $$; close $p; rename 'pid.part', 'pid';
        sleep 60;
    )perl");
    MainForm form;
    show(form);
    const QSize sizeBefore = form.size();
    control<QPlainTextEdit>(form, "MC")->setPlainText(QStringLiteral("kept\n"));
    auto *stop = form.findChild<QToolButton *>(QStringLiteral("StopButton"));
    QVERIFY(stop && !stop->isVisible());

    QTest::mouseClick(control(form, "Start"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(scratch_->work().exists(QStringLiteral("pid")), 20000);
    const pid_t decoder = scratch_->read(QStringLiteral("pid")).toInt();
    QVERIFY(stop->isVisible());
    QCOMPARE(form.size(), sizeBefore); // the button fits in the status bar as it is
    QVERIFY(form.statusBar()->geometry().contains(stop->geometry().translated(form.statusBar()->pos())));

    if (byEsc) {
        auto *input = control(form, "InputData");
        input->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), input);
        QTest::keyClick(input, Qt::Key_Escape);
    } else {
        QTest::mouseClick(stop, Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(control(form, "Start")->isEnabled(), SAW::Child::cancelGraceMs + 5000);
    QTRY_VERIFY(::kill(decoder, 0) == -1);
    QCOMPARE(form.statusBar()->currentMessage(), QStringLiteral("Decoding stopped; the panels are left as they were."));
    QCOMPARE(textOf(form, "MC"), QStringLiteral("kept\n"));
    QVERIFY(!stop->isVisible());
    QVERIFY(form.isVisible());
    QCOMPARE(form.findChild<QMessageBox *>(), nullptr);
}

void TestMainForm::secondWindowWaitsForTheFirst()
{
    // Each run shows its own input once the file "release" is there.
    writeDecoder(QStringLiteral("APEXreader-v1.pl"), R"perl(
        open my $r, '>>', 'runs.txt' or die; print $r "run\n"; close $r;
        select undef, undef, undef, 0.02 until -e 'release';
        open my $in, '<', $ARGV[0] or die; local $/; my $text = <$in>;
        open my $o, '>', 'summary.txt' or die; print $o "Message Counts\nx\n$text\n\n"; close $o;
    )perl");
    MainForm first;
    MainForm second;
    show(first);
    show(second);
    control<QPlainTextEdit>(first, "InputData")->setPlainText(QStringLiteral("first window"));
    control<QPlainTextEdit>(second, "InputData")->setPlainText(QStringLiteral("second window"));

    QTest::mouseClick(control(first, "Start"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(scratch_->work().exists(QStringLiteral("runs.txt")), 20000);
    const QString waiting = QStringLiteral("Waiting for another Tolvane window to finish decoding here...");
    QTest::mouseClick(control(second, "Start"), Qt::LeftButton);
    QCOMPARE(second.statusBar()->currentMessage(), waiting);
    // The wait can be called off, and leaves everything as it was.
    QTest::keyClick(control(second, "InputData"), Qt::Key_Escape);
    QCOMPARE(second.statusBar()->currentMessage(), QStringLiteral("Decoding stopped; the panels are left as they were."));
    QVERIFY(control(second, "Start")->isEnabled());
    QTest::mouseClick(control(second, "Start"), Qt::LeftButton);
    QCOMPARE(second.statusBar()->currentMessage(), waiting);
    {
        // A waiting window closes at once.
        MainForm third;
        show(third);
        QTest::mouseClick(control(third, "Start"), Qt::LeftButton);
        QCOMPARE(third.statusBar()->currentMessage(), waiting);
        QVERIFY(third.close());
        QVERIFY(!third.isVisible());
    }

    QVERIFY(scratch_->write(QStringLiteral("release"), ""));
    QTRY_VERIFY_WITH_TIMEOUT(control(first, "Start")->isEnabled() && control(second, "Start")->isEnabled(), 20000);
    QCOMPARE(textOf(first, "MC"), QStringLiteral("first window\n"));
    QCOMPARE(textOf(second, "MC"), QStringLiteral("second window\n"));
    QCOMPARE(scratch_->read(QStringLiteral("runs.txt")), QByteArray("run\nrun\n"));
}

void TestMainForm::aSummaryWithoutAnIdKeepsTheFloat()
{
    // The decoder echoes its input as the summary.
    writeDecoder(QStringLiteral("APEXreader-v1.pl"), R"perl(
        open my $in, '<', $ARGV[0] or die; local $/; my $text = <$in>;
        open my $o, '>', 'summary.txt' or die; print $o $text; close $o;
    )perl");
    MainForm form;
    show(form);
    auto *input = control<QPlainTextEdit>(form, "InputData");
    auto *start = control(form, "Start");
    input->setPlainText(QStringLiteral("Service Argos ID\nx\n18862\n\n"));
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(form.argosId(), QStringLiteral("18862"), 20000);
    QTRY_VERIFY(start->isEnabled());

    input->setPlainText(QStringLiteral("Message Counts\nx\n1 1 1\n\n"));
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(textOf(form, "MC"), QStringLiteral("1 1 1\n"), 20000);
    QCOMPARE(textOf(form, "FSt"), QString());
    QCOMPARE(form.argosId(), QStringLiteral("18862"));
    QCOMPARE(textOf(form, "argosid"), QStringLiteral("18862"));
}

void TestMainForm::sessionSurvivesARestart()
{
    writeDecoder(QStringLiteral("APEXreader-v2.pl"), summaryWriter);
    const QString listing = QStringLiteral("18862 2 31\n2026-01-02 03:04:05  1  9A");
    QString panels[3];
    {
        MainForm form;
        show(form);
        control<QPlainTextEdit>(form, "InputData")->setPlainText(listing);
        QTest::mouseClick(control(form, "APEX2"), Qt::LeftButton);
        QTest::mouseClick(control(form, "Start"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!textOf(form, "MC").isEmpty() && control(form, "Start")->isEnabled(), 20000);
        // Saved after the run already, in case the program never ends well.
        QTRY_VERIFY(loadSession().has_value());
        const std::optional<SavedSession> saved = loadSession();
        QCOMPARE(saved->input, listing);
        QCOMPARE(saved->messageCounts, textOf(form, "MC"));

        control<QPlainTextEdit>(form, "InputData")->appendPlainText(QStringLiteral("typed after the run"));
        panels[0] = textOf(form, "DSLLQ");
        panels[1] = textOf(form, "MC");
        panels[2] = textOf(form, "FSt");
        QTest::keyClick(control(form, "InputData"), Qt::Key_X, Qt::ControlModifier); // the accidental exit
        QTRY_VERIFY(!form.isVisible());
    }
    MainForm form;
    show(form);
    QCOMPARE(textOf(form, "InputData"), listing + "\ntyped after the run");
    QVERIFY(control<QRadioButton>(form, "APEX2")->isChecked());
    QCOMPARE(textOf(form, "DSLLQ"), panels[0]);
    QCOMPARE(textOf(form, "MC"), panels[1]);
    QCOMPARE(textOf(form, "FSt"), panels[2]);
    QCOMPARE(form.argosId(), QStringLiteral("18862"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Tolvane"));
    QCOMPARE(form.statusBar()->currentMessage(), QStringLiteral("Restored the input and panels of the last session."));
}

void TestMainForm::sessionsAreSavedNewestLast()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state/last-session.json"));
    auto session = [](const QString &input) {
        return SavedSession{input, FloatType::ProvorSbeStandard, {}, {}, {}, QStringLiteral("40000"), false};
    };
    {
        SessionSaver saver(path);
        for (int i = 0; i < 50; ++i)
            saver.save(session(QString::number(i)));
        saver.wait();
        QCOMPARE(loadSession(path), session(QStringLiteral("49")));
        saver.save(session(QStringLiteral("asked for last")));
    } // a saver that goes writes what is waiting first
    QCOMPARE(loadSession(path), session(QStringLiteral("asked for last")));

    // A disk that takes only part of the file (a file size limit fails the
    // write as a full disk does): the failure is told, the session before kept.
    QString why;
    {
        const FileSizeLimit limit(256);
        QVERIFY(limit.isSet());
        why = saveSession(session(QString(1000, u'x')), path);
    }
    QCOMPARE(why, QStringLiteral("Could not save %1: %2").arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(EFBIG))));
    QCOMPARE(loadSession(path), session(QStringLiteral("asked for last")));

    // A file where the folder should be: the failure is told.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SessionSaver saver(dir.filePath(QStringLiteral("blocker/last-session.json")));
    QSignalSpy failed(&saver, &SessionSaver::failed);
    saver.save(session(QStringLiteral("lost")));
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(failed.first().first().toString().startsWith(QStringLiteral("Could not create the folder of")));
}

// Each window open beside another saves a session of its own, and each
// comes back when as many windows are opened again; a window that was
// killed leaves its own to the next one.
void TestMainForm::windowsOpenTogetherKeepTheirOwnSessions()
{
    auto input = [](MainForm &form) { return control<QPlainTextEdit>(form, "InputData"); };
    {
        MainForm first, second;
        show(first);
        show(second);
        input(first)->setPlainText(QStringLiteral("pasted in the first window"));
        input(second)->setPlainText(QStringLiteral("pasted in the second window"));
        QVERIFY(second.close());
        QVERIFY(first.close());
    }
    QCOMPARE(loadSession()->input, QStringLiteral("pasted in the first window"));
    QCOMPARE(loadSession(savedSessionPath(2))->input, QStringLiteral("pasted in the second window"));
    {
        MainForm first;
        QCOMPARE(input(first)->toPlainText(), QStringLiteral("pasted in the first window"));
        MainForm second;
        QCOMPARE(input(second)->toPlainText(), QStringLiteral("pasted in the second window"));
    }

    // The first window's claim as a killed Tolvane leaves it: its process gone.
    QProcess gone;
    gone.start(QStringLiteral("true"));
    QVERIFY(gone.waitForStarted());
    const qint64 pid = gone.processId();
    QVERIFY(gone.waitForFinished());
    QFile lock(savedSessionPath() + QStringLiteral(".lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(pid) + '\n' + QCoreApplication::applicationFilePath().toUtf8() + '\n'
               + QSysInfo::machineHostName().toUtf8() + '\n');
    lock.close();
    MainForm next;
    QCOMPARE(input(next)->toPlainText(), QStringLiteral("pasted in the first window"));
    QFile::remove(savedSessionPath(2));
}

void TestMainForm::largePasteClearsTheUndoHistory()
{
    MainForm form;
    show(form);
    auto *input = control<QPlainTextEdit>(form, "InputData");
    input->insertPlainText(QStringLiteral("typed"));
    QCoreApplication::processEvents();
    QVERIFY(input->document()->isUndoAvailable());

    const QString line = QStringLiteral("      2009-10-31 17:01:29  1  98  D2  3E  1C  4F  00  24  A5  B2\n");
    const QString listing = line.repeated(MainForm::undoHistoryLimitChars / line.size() + 1);
    for (int paste = 0; paste < 2; ++paste) {
        input->selectAll();
        QApplication::clipboard()->setText(listing);
        input->paste();
        QTRY_VERIFY(!input->document()->isUndoAvailable());
    }
    QCOMPARE(input->toPlainText(), listing);
    // Line breaks as a small paste reads them, however the lines are held.
    input->selectAll();
    QApplication::clipboard()->setText(QString(listing).replace(u'\n', QStringLiteral("\r\n")));
    input->paste();
    QCOMPARE(input->toPlainText(), listing);
    // Small edits keep their undo.
    input->insertPlainText(QStringLiteral("more"));
    QCoreApplication::processEvents();
    QVERIFY(input->document()->isUndoAvailable());
}

void TestMainForm::ctrlXIsExitEverywhere_data()
{
    QTest::addColumn<QString>("focus");

    QTest::newRow("input box") << "InputData";
    QTest::newRow("panel") << "MC";
    QTest::newRow("button") << "Start";
}

void TestMainForm::ctrlXIsExitEverywhere()
{
    QFETCH(QString, focus);

    MainForm form;
    show(form);
    for (const char *name : {"InputData", "MC"}) {
        auto *box = control<QPlainTextEdit>(form, name);
        box->setPlainText(QStringLiteral("keep me"));
        box->selectAll();
    }
    QApplication::clipboard()->setText(QStringLiteral("clipboard before"));
    QWidget *target = form.findChild<QWidget *>(focus);
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QSignalSpy exits(form.findChild<QAction *>(QStringLiteral("Exit")), &QAction::triggered);

    QTest::keyClick(target, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(exits.size(), 1);
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(textOf(form, "InputData"), QStringLiteral("keep me"));
    QCOMPARE(textOf(form, "MC"), QStringLiteral("keep me"));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("clipboard before"));
}

void TestMainForm::shiftDeleteStillCuts()
{
    MainForm form;
    show(form);
    auto *input = control<QPlainTextEdit>(form, "InputData");
    input->setPlainText(QStringLiteral("cut me"));
    input->selectAll();
    input->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), input);
    QSignalSpy exits(form.findChild<QAction *>(QStringLiteral("Exit")), &QAction::triggered);

    QTest::keyClick(input, Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(input->toPlainText(), QString());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("cut me"));
    QCOMPARE(exits.size(), 0);
    QVERIFY(form.isVisible());
}

void TestMainForm::viewerButtonsStartTheirPrograms_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("argosId");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("Text Data, ID with a blank") << "DS" << "18862 A" << "xdg-open" << QStringList{"./18862 A-data.txt"};
    QTest::newRow("Text Data, empty ID") << "DS" << "" << "xdg-open" << QStringList{"./-data.txt"};
    QTest::newRow("SVG Graph") << "SVG" << "18862" << "perl" << QStringList{"runner.pl", "./18862.svg"};
    QTest::newRow("SVG Graph, empty ID") << "SVG" << "" << "perl" << QStringList{"runner.pl", "./.svg"};
}

void TestMainForm::viewerButtonsStartTheirPrograms()
{
    QFETCH(QString, button);
    QFETCH(QString, argosId);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    QVERIFY(scratch_->addRecordingStandIn(program));
    for (const QString &name : {argosId + "-data.txt", argosId + ".svg", QStringLiteral("runner.pl")})
        QVERIFY(scratch_->write(name, "x\n"));
    MainForm form;
    show(form);
    form.setArgosId(argosId);

    QTest::mouseClick(form.findChild<QWidget *>(button), Qt::LeftButton);
    const auto call = scratch_->waitForCall(program);
    QVERIFY(call);
    QCOMPARE(call->directory, scratch_->work().absolutePath());
    QCOMPARE(call->arguments, arguments);
    QCOMPARE(form.findChild<QMessageBox *>(), nullptr);
}

void TestMainForm::viewerProblemsAreReported_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("argosId");
    QTest::addColumn<QString>("message");

    // A viewer that cannot be started is no problem: Tolvane shows the file itself.
    QTest::newRow("refused ID") << "DS" << "../18862"
                                << "The Argos ID \"../18862\" holds a path separator, so it does not name a file in "
                                   "the working directory.";
    QTest::newRow("no data file") << "DS" << "17000"
                                  << "There is no 17000-data.txt in %1: decode this float's messages first";
    QTest::newRow("no graph") << "SVG" << "17000" << "There is no 17000.svg in %1: decode this float's messages first";
    // A window that has decoded nothing, and has no session to restore.
    for (const char *button : {"DS", "SVG"})
        QTest::addRow("no float yet, %s", button)
            << button << "" << "No float has been decoded yet: paste its messages into Input Data and press GO! first.";
}

void TestMainForm::viewerProblemsAreReported()
{
    QFETCH(QString, button);
    QFETCH(QString, argosId);
    QFETCH(QString, message);

    for (const char *name : {"18862-data.txt", "18862.svg", "runner.pl"})
        QVERIFY(scratch_->write(QString::fromLatin1(name), "x\n"));
    QVERIFY(scratch_->write(QStringLiteral("../18862-data.txt"), "x\n"));
    QVERIFY(scratch_->addRecordingStandIn(QStringLiteral("xdg-open")));
    QVERIFY(scratch_->addRecordingStandIn(QStringLiteral("perl")));
    MainForm form;
    show(form);
    form.setArgosId(argosId);

    QTest::mouseClick(form.findChild<QWidget *>(button), Qt::LeftButton);
    QMessageBox *box = nullptr;
    QTRY_VERIFY((box = form.findChild<QMessageBox *>()) && box->isVisible());
    QCOMPARE(box->text(), message.contains(u"%1") ? message.arg(scratch_->work().absolutePath()) : message);
    box->button(QMessageBox::Ok)->click();
    QTRY_COMPARE(form.findChild<QMessageBox *>(), nullptr);
    QVERIFY(form.isVisible());
    QVERIFY(!scratch_->bin().exists(QStringLiteral("xdg-open.called")));
    QVERIFY(!scratch_->bin().exists(QStringLiteral("perl.called")));
}

QTEST_MAIN(TestMainForm)
#include "tst_main_form.moc"
