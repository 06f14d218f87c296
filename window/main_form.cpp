#include "main_form.h"
#include "float_chooser.h"
#include "float_viewers.h"
#include "listing_input.h"
#include "text_file.h"

#include "fleet_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QStatusTipEvent>
#include <QTextDocument>
#include <QToolButton>

#include "saved_session.h"

namespace {

// The layout is drawn in twips; 15 of them make a device-independent pixel.
QRect fromTwips(int left, int top, int width, int height)
{
    Q_ASSERT(left % 15 == 0 && top % 15 == 0 && width % 15 == 0 && height % 15 == 0);
    return {left / 15, top / 15, width / 15, height / 15};
}

// An editable text box claims Ctrl+X for Cut before any menu shortcut sees
// it; this lets Exit's key sequence through to the menu instead.
class ExitKeyFilter : public QObject
{
public:
    ExitKeyFilter(QAction *exit, QObject *parent) : QObject(parent), exit_(exit) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (QKeySequence(key->keyCombination()) == exit_->shortcut()) {
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAction *exit_;
};

// Input Data. A paste (or drop) of a long listing goes in as plain text in
// one insertion, without the formatted fragment that the usual paste builds,
// and without an undo record: the undo history would keep every replaced
// listing, and repeated pastes would fill the memory.
class InputBox : public QPlainTextEdit
{
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void insertFromMimeData(const QMimeData *source) override
    {
        if (!source->hasText() || isReadOnly()) {
            QPlainTextEdit::insertFromMimeData(source);
            return;
        }
        const QString text = source->text();
        if (text.size() < MainForm::undoHistoryLimitChars) {
            QPlainTextEdit::insertFromMimeData(source);
            return;
        }
        document()->setUndoRedoEnabled(false); // which also empties the history
        textCursor().insertText(inTextBlocks(text));
        document()->setUndoRedoEnabled(true);
        ensureCursorVisible();
    }
};

// The option buttons are 13 pixels high, one less than the usual indicator.
class CompactIndicatorStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        const int size = QProxyStyle::pixelMetric(metric, option, widget);
        if (metric == PM_ExclusiveIndicatorWidth || metric == PM_ExclusiveIndicatorHeight)
            return std::min(size, 13);
        return size;
    }
};

// The room that a control leaves for its caption.
QRect captionRoom(QWidget *control)
{
    QStyleOptionButton option;
    option.initFrom(control);
    if (auto *radio = qobject_cast<QRadioButton *>(control)) {
        option.text = radio->text();
        return control->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, control);
    }
    if (auto *button = qobject_cast<QPushButton *>(control)) {
        option.text = button->text();
        return control->style()->subElementRect(QStyle::SE_PushButtonContents, &option, control);
    }
    if (qobject_cast<QGroupBox *>(control))
        return control->rect().adjusted(8, 0, -8, 0); // the title sits inside the frame's corners
    return control->contentsRect();
}

QString captionOf(QWidget *control)
{
    if (auto *button = qobject_cast<QAbstractButton *>(control))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(control))
        return label->text();
    if (auto *frame = qobject_cast<QGroupBox *>(control))
        return frame->title();
    return {};
}

bool captionFits(QWidget *control)
{
    const QFontMetrics metrics(control->font());
    const QString caption = captionOf(control);
    const QRect room = captionRoom(control);
    return metrics.horizontalAdvance(caption) <= room.width()
        && (qobject_cast<QGroupBox *>(control) || metrics.tightBoundingRect(caption).height() <= room.height());
}

} // namespace

MainForm::MainForm(const QString &workingDirectory, QWidget *parent)
    : QMainWindow(parent), sessionClaim_(std::make_unique<SessionClaim>()),
      run_(new DecoderRun(workingDirectory, this)), sessionSaver_(new SessionSaver(sessionClaim_->path(), this))
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Tolvane"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("tolvane")));
    buildControls();
    fitCaptionFont();

    floatChooser_ = new FloatChooser(floatMenu_, {positionsPanel_, messageCountsPanel_, floatStatusPanel_}, this);
    floatViewers_ = new FloatViewers(
        this, floatChooser_, [this] { return argosId_; }, [this] { return QDir(run_->workingDirectory()); },
        panelFont(), this);
    viewMenu_->insertAction(floatMenu_->menuAction(), floatViewers_->preferOwnViewers());
    viewMenu_->insertSeparator(floatMenu_->menuAction());
    connect(floatChooser_, &FloatChooser::currentChanged, this, &MainForm::setArgosId);
    connect(floatChooser_, &FloatChooser::chosen, this, &MainForm::setStatus);
    connect(floatViewers_, &FloatViewers::status, this, &MainForm::setStatus);
    connect(floatViewers_, &FloatViewers::problem, this, &MainForm::report);

    listingInput_ = new ListingInput(this, inputBox_, this);
    for (QWidget *target : std::initializer_list<QWidget *>{this, inputBox_, positionsPanel_, messageCountsPanel_,
                                                            floatStatusPanel_})
        listingInput_->acceptFileDrops(target);
    connect(openListingAction_, &QAction::triggered, listingInput_, &ListingInput::chooseFile);
    connect(listingInput_, &ListingInput::loaded, this, &MainForm::setStatus);
    connect(listingInput_, &ListingInput::problem, this, &MainForm::report);

    connect(inputBox_->document(), &QTextDocument::contentsChanged, this, [this] { runInput_ = QString(); });
    connect(goButton_, &QPushButton::clicked, this, &MainForm::startRun);
    connect(stopAction_, &QAction::triggered, run_, &DecoderRun::cancel);
    connect(run_, &DecoderRun::waiting, this, &MainForm::runWaiting);
    connect(run_, &DecoderRun::started, this, &MainForm::runStarted);
    connect(run_, &DecoderRun::finished, this, &MainForm::runFinished);
    connect(textDataButton_, &QPushButton::clicked, this, [this] { openViewer(Viewer::TextData); });
    connect(svgButton_, &QPushButton::clicked, this, [this] { openViewer(Viewer::SvgGraph); });
    connect(exitAction_, &QAction::triggered, this, &MainForm::close);
    connect(sessionSaver_, &SessionSaver::failed, this,
            [this](const QString &trouble) { statusBar()->showMessage(trouble, 10000); });
    connect(statusBar(), &QStatusBar::messageChanged, this, &MainForm::fitRunNote);
    restoreSession();
}

MainForm::~MainForm()
{
    if (busy_)
        QGuiApplication::restoreOverrideCursor();
    delete sessionSaver_; // its last save made while the file is still this window's
}

void MainForm::buildControls()
{
    fileMenu_ = menuBar()->addMenu(QStringLiteral("&File"));
    fileMenu_->setObjectName(QStringLiteral("File"));
    openListingAction_ = fileMenu_->addAction(QStringLiteral("&Open Listing..."));
    openListingAction_->setObjectName(QStringLiteral("OpenListing"));
    openListingAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    fileMenu_->addSeparator();
    exitAction_ = fileMenu_->addAction(QStringLiteral("E&xit"));
    exitAction_->setObjectName(QStringLiteral("Exit"));
    exitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    viewMenu_ = menuBar()->addMenu(QStringLiteral("&View"));
    viewMenu_->setObjectName(QStringLiteral("View"));
    QAction *history = viewMenu_->addAction(QStringLiteral("Float &History..."));
    history->setObjectName(QStringLiteral("FloatHistory"));
    history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(history, &QAction::triggered, this, [this] {
        fleet::FleetWindow *fleet = fleet::showFleetWindow(this);
        connect(fleet, &fleet::FleetWindow::decodeRequested, this, &MainForm::decodeListing, Qt::UniqueConnection);
        // Said where it was asked, whose status said the cycles were on their way.
        connect(this, &MainForm::decodeRefused, fleet, &fleet::FleetWindow::decodeRefused, Qt::UniqueConnection);
    });
    viewMenu_->addSeparator();
    floatMenu_ = viewMenu_->addMenu(QStringLiteral("&Float"));
    floatMenu_->setObjectName(QStringLiteral("Float"));

    client_ = new QWidget(this);
    client_->setFixedSize(clientSize);
    setCentralWidget(client_);
    statusBar()->setSizeGripEnabled(false);
    // Nothing in the window moves or grows, so neither does the window.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    auto place = [](QWidget *control, const char *name, const QRect &geometry) {
        control->setObjectName(QString::fromLatin1(name));
        control->setGeometry(geometry);
    };
    auto textBox = [](QPlainTextEdit *box, bool bothScrollBars) {
        box->setTabChangesFocus(true);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        box->setHorizontalScrollBarPolicy(bothScrollBars ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        box->setLineWrapMode(bothScrollBars ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        return box;
    };

    // Created back to front: the form's own buttons lie in front of the frames.
    inputFrame_ = new QGroupBox(QStringLiteral("Input Data"), client_);
    place(inputFrame_, "IFrame", fromTwips(120, 120, 5535, 9975));
    inputBox_ = textBox(new InputBox(inputFrame_), false);
    place(inputBox_, "InputData", fromTwips(120, 840, 5295, 9015));

    outputFrame_ = new QGroupBox(QStringLiteral("Output Summary"), client_);
    place(outputFrame_, "OFrame", fromTwips(5760, 120, 5775, 9975));
    positionsLabel_ = new QLabel(QStringLiteral("Date Time, Latitude, Longitude, Quality"), outputFrame_);
    place(positionsLabel_, "lblDSLLQ", fromTwips(120, 240, 2775, 255));
    positionsPanel_ = textBox(new QPlainTextEdit(outputFrame_), true);
    place(positionsPanel_, "DSLLQ", fromTwips(120, 480, 5535, 2655));
    messageCountsLabel_ = new QLabel(QStringLiteral("Message Counts"), outputFrame_);
    place(messageCountsLabel_, "lblMC", fromTwips(120, 3240, 1335, 255));
    messageCountsPanel_ = textBox(new QPlainTextEdit(outputFrame_), true);
    place(messageCountsPanel_, "MC", fromTwips(120, 3480, 5535, 3975));
    floatStatusLabel_ = new QLabel(QStringLiteral("Float Status"), outputFrame_);
    place(floatStatusLabel_, "lblFS", fromTwips(120, 7560, 2175, 255));
    floatStatusPanel_ = textBox(new QPlainTextEdit(outputFrame_), true);
    place(floatStatusPanel_, "FSt", fromTwips(120, 7800, 5535, 2055));

    goButton_ = new QPushButton(QStringLiteral("GO!"), inputFrame_);
    place(goButton_, "Start", fromTwips(3600, 240, 735, 495));
    provorOption_ = new QRadioButton(QStringLiteral("PROVOR SBE STANDARD"), inputFrame_);
    place(provorOption_, "PROVORSBES", fromTwips(1200, 240, 2295, 195));
    apexV2Option_ = new QRadioButton(QStringLiteral("APEX V2"), inputFrame_);
    place(apexV2Option_, "APEX2", fromTwips(120, 480, 1095, 195));
    apexV1Option_ = new QRadioButton(QStringLiteral("APEX V1"), inputFrame_);
    place(apexV1Option_, "APEX1", fromTwips(120, 240, 1095, 195));
    apexV1Option_->setChecked(true);

    svgButton_ = new QPushButton(QStringLiteral("SVG Graph"), client_);
    place(svgButton_, "SVG", fromTwips(4560, 360, 975, 255));
    argosIdBox_ = new QLineEdit(client_);
    place(argosIdBox_, "argosid", fromTwips(10920, 240, 495, 285));
    argosIdBox_->setFocusPolicy(Qt::NoFocus);
    argosIdBox_->hide();
    textDataButton_ = new QPushButton(QStringLiteral("Text Data"), client_);
    place(textDataButton_, "DS", fromTwips(4560, 600, 975, 255));

    auto *compact = new CompactIndicatorStyle(QApplication::style()->name());
    compact->setParent(this);
    for (QRadioButton *option : {provorOption_, apexV2Option_, apexV1Option_})
        option->setStyle(compact);

    const QFont courier = panelFont();
    for (QPlainTextEdit *panel : {positionsPanel_, messageCountsPanel_, floatStatusPanel_})
        panel->setFont(courier);

    auto *exitKey = new ExitKeyFilter(exitAction_, this);
    for (QWidget *box : std::initializer_list<QWidget *>{inputBox_, positionsPanel_, messageCountsPanel_, floatStatusPanel_, argosIdBox_})
        box->installEventFilter(exitKey);
    // The menu's shortcuts must work wherever the focus is in the window.
    addAction(exitAction_);
    addAction(openListingAction_);

    // Esc, or the button that the status bar shows while a run goes on.
    stopAction_ = new QAction(QStringLiteral("Stop"), this);
    stopAction_->setObjectName(QStringLiteral("Stop"));
    stopAction_->setShortcut(QKeySequence(Qt::Key_Escape));
    stopAction_->setToolTip(QStringLiteral("Stop decoding (Esc)"));
    stopAction_->setEnabled(false);
    addAction(stopAction_);
    stopButton_ = new QToolButton(statusBar());
    stopButton_->setObjectName(QStringLiteral("StopButton"));
    stopButton_->setDefaultAction(stopAction_);
    stopButton_->setAutoRaise(true);
    stopButton_->setFocusPolicy(Qt::NoFocus);
    // No taller than the status bar's text, so that the window keeps its size.
    stopButton_->setMaximumHeight(statusBar()->fontMetrics().height() + 4);
    statusBar()->addPermanentWidget(stopButton_);
    stopButton_->hide();
    runNote_ = new QLabel(statusBar());
    runNote_->setObjectName(QStringLiteral("RunNote"));
    runNote_->setTextFormat(Qt::PlainText);
    statusBar()->addPermanentWidget(runNote_);
    runNote_->hide();

    const QList<QWidget *> tabOrder{inputBox_, positionsPanel_, messageCountsPanel_, floatStatusPanel_, goButton_, provorOption_, apexV2Option_, apexV1Option_, svgButton_, textDataButton_};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    // Tab stops once in the group of option buttons, at the selected one;
    // Qt moves that stop along as the selection moves.
    for (QRadioButton *option : {provorOption_, apexV2Option_})
        option->setFocusPolicy(Qt::FocusPolicy(Qt::StrongFocus & ~Qt::TabFocus));
    inputBox_->setFocus();
}

QFont MainForm::fixedPitchFont(const QString &family, qreal points)
{
    // What the summary's columns need, whatever the font database says: some
    // monospaced faces are not marked as such.
    auto monospaced = [](const QFont &font) {
        const QFontMetricsF metrics(font);
        const qreal width = metrics.horizontalAdvance(u'0');
        for (const QChar c : QStringLiteral("iWM .:-"))
            if (!qFuzzyCompare(metrics.horizontalAdvance(c), width))
                return false;
        return true;
    };
    QFont wanted(family);
    wanted.setStyleHint(QFont::TypeWriter);
    wanted.setFixedPitch(true);
    // Where the face is missing, or proportional itself, another
    // fixed-pitch face takes its place.
    const QList<QFont> candidates{wanted,
                                  QFontDatabase::systemFont(QFontDatabase::FixedFont),
                                  QFont(QStringLiteral("DejaVu Sans Mono")),
                                  QFont(QStringLiteral("Liberation Mono")),
                                  QFont(QStringLiteral("Nimbus Mono PS")),
                                  QFont(QStringLiteral("Courier New"))};
    QFont chosen = candidates.front();
    for (QFont candidate : candidates) {
        candidate.setPointSizeF(points);
        if (monospaced(candidate)) {
            chosen = candidate;
            break;
        }
    }
    chosen.setPointSizeF(points);
    chosen.setWeight(QFont::Normal);
    chosen.setItalic(false);
    return chosen;
}

void MainForm::fitCaptionFont()
{
    // Faces with the narrow metrics that this tight layout was drawn for,
    // before the platform's own, which may be wider.
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("Helvetica"), font.family()});
    const QList<QWidget *> captioned{inputFrame_, outputFrame_, positionsLabel_, messageCountsLabel_, floatStatusLabel_, goButton_, provorOption_, apexV2Option_, apexV1Option_, svgButton_, textDataButton_};
    for (qreal points = 8.0; points >= 6.0; points -= 0.25) {
        font.setPointSizeF(points);
        for (QWidget *control : captioned)
            control->setFont(font);
        if (std::all_of(captioned.begin(), captioned.end(), captionFits))
            break;
    }
    statusBar()->setFont(font);
    menuBar()->setFont(font);
}


FloatType MainForm::selectedType() const
{
    if (provorOption_->isChecked())
        return FloatType::ProvorSbeStandard;
    if (apexV2Option_->isChecked())
        return FloatType::ApexV2;
    return FloatType::ApexV1;
}

void MainForm::selectType(FloatType type)
{
    switch (type) {
    case FloatType::ApexV1:
        apexV1Option_->setChecked(true);
        break;
    case FloatType::ApexV2:
        apexV2Option_->setChecked(true);
        break;
    case FloatType::ProvorSbeStandard:
        provorOption_->setChecked(true);
        break;
    }
}

void MainForm::setArgosId(const QString &id)
{
    argosId_ = id;
    argosIdBox_->setText(id);
}

void MainForm::setStatus(const QString &text)
{
    status_ = text;
    if (text.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(text);
    fitRunNote();
}

bool MainForm::isRunning() const
{
    return run_->isRunning();
}

void MainForm::setRunNote(const QStringList &forms, const QString &details)
{
    runNoteForms_ = forms;
    runNote_->setToolTip(details);
    fitRunNote();
}

void MainForm::fitRunNote()
{
    if (runNoteForms_.isEmpty()) {
        runNote_->clear();
        runNote_->hide();
        return;
    }
    // The window is as wide as its client area, fixed; the status bar keeps
    // a few pixels round its message and between its items. The message
    // shown, also a passing one (a session that could not be saved), goes
    // before the note.
    constexpr int margins = 30;
    const QString shown = statusBar()->currentMessage();
    const int room = clientSize.width() - margins
        - (shown.isEmpty() ? 0 : statusBar()->fontMetrics().horizontalAdvance(shown));
    const QFontMetrics metrics(runNote_->font());
    const auto fits = std::find_if(runNoteForms_.cbegin(), runNoteForms_.cend(),
                                   [&](const QString &form) { return metrics.horizontalAdvance(form) <= room; });
    runNote_->setText(fits != runNoteForms_.cend() ? *fits
                                                   : metrics.elidedText(runNoteForms_.last(), Qt::ElideRight, std::max(room, 0)));
    runNote_->show();
}

bool MainForm::event(QEvent *event)
{
    // A menu item's empty tip would wipe the status line; it stays instead.
    if (event->type() == QEvent::StatusTip && static_cast<QStatusTipEvent *>(event)->tip().isEmpty()
        && !status_.isEmpty()) {
        statusBar()->showMessage(status_);
        return true;
    }
    return QMainWindow::event(event);
}

void MainForm::setPreviousRun(bool previous)
{
    previousRun_ = previous;
    setWindowTitle(previous ? QStringLiteral("Tolvane (previous run)") : QStringLiteral("Tolvane"));
}

void MainForm::startRun()
{
    if (run_->isRunning())
        return;
    goButton_->setEnabled(false);
    stopAction_->setEnabled(true);
    stopButton_->show();
    runInput_ = inputBox_->toPlainText();
    run_->start(selectedType(), runInput_);
}

bool MainForm::decodeListing(const QString &listing, const QString &floatType)
{
    if (run_->isRunning()) {
        const QString why = QStringLiteral("A run is going on. Decode the cycles again once it has ended.");
        report(why);
        emit decodeRefused(why);
        return false;
    }
    listingInput_->replaceInput(listing);
    const auto row = std::find_if(decoderTable.begin(), decoderTable.end(),
                                  [&](const DecoderRow &r) { return floatType == QLatin1String(r.caption); });
    if (row != decoderTable.end())
        selectType(row->type);
    raise();
    activateWindow();
    startRun();
    return true;
}

void MainForm::runWaiting(bool leftBehind)
{
    setStatus(leftBehind ? QStringLiteral("Waiting for the decoder of an earlier run, whose Tolvane ended, to finish here...")
                         : QStringLiteral("Waiting for another Tolvane window to finish decoding here..."));
}

void MainForm::runStarted(FloatType type)
{
    runType_ = type;
    setRunNote({}, {});
    setStatus(QStringLiteral("Running %1 decoder...").arg(QString::fromLatin1(decoderRow(type).caption)));
    if (!busy_) {
        busy_ = true;
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    }
}

void MainForm::showSummary(const Summary &summary)
{
    positionsPanel_->setPlainText(summary.positions);
    messageCountsPanel_->setPlainText(summary.messageCounts);
    floatStatusPanel_->setPlainText(summary.floatStatus);
    // A summary without an ID leaves the current float as it was.
    if (!summary.argosIds.isEmpty())
        setArgosId(summary.argosIds.last());
}

void MainForm::runFinished(const RunResult &result)
{
    if (busy_) {
        busy_ = false;
        QGuiApplication::restoreOverrideCursor();
    }
    goButton_->setEnabled(true);
    stopAction_->setEnabled(false);
    stopButton_->hide();
    if (closing_) {
        close();
        return;
    }
    switch (result.outcome) {
    case RunResult::Outcome::Completed:
        showSummary(result.summary);
        floatChooser_->runCompleted(floatStatusPanel_->toPlainText(), result.written);
        svgButton_->setEnabled(true);
        setPreviousRun(false);
        if (const QString trouble = result.decoderTrouble(); !trouble.isEmpty())
            setStatus(QStringLiteral("The %1 %2; its summary is shown.")
                          .arg(QString::fromLatin1(decoderRow(runType_).caption), trouble));
        else if (const QList<DecodedFloat> &floats = floatChooser_->floats(); floats.size() > 1)
            setStatus(QStringLiteral("%1 floats decoded; %2 is current (View > Float).")
                          .arg(floats.size())
                          .arg(floatDescription(floats.last())));
        else
            setStatus({});
        break;
    case RunResult::Outcome::Failed: {
        // Empty panels show no run: there is none before this one to speak of.
        const bool earlier = !positionsPanel_->document()->isEmpty() || !messageCountsPanel_->document()->isEmpty()
            || !floatStatusPanel_->document()->isEmpty();
        setPreviousRun(earlier);
        setStatus(earlier ? QStringLiteral("The last run failed; the panels show the run before it.")
                          : QStringLiteral("The run failed."));
        report(result.error);
        break;
    }
    case RunResult::Outcome::Cancelled:
        setStatus(QStringLiteral("Decoding stopped; the panels are left as they were."));
        break;
    }
    if (result.outcome == RunResult::Outcome::Completed)
        emit runCompleted(run_->workingDirectory());
    storeSession();

    const std::optional<FloatType> cameFrom = std::exchange(suggestedFrom_, std::nullopt);
    if (result.outcome == RunResult::Outcome::Completed && result.summary.suggestedFloatType) {
        const QString caption = *result.summary.suggestedFloatType;
        if (!cameFrom || caption != QString::fromLatin1(decoderRow(*cameFrom).caption))
            offerFloatType(caption);
    }
}

void MainForm::offerFloatType(const QString &caption)
{
    const auto row = std::find_if(decoderTable.begin(), decoderTable.end(),
                                  [&](const DecoderRow &r) { return caption == QLatin1String(r.caption); });
    if (row == decoderTable.end() || row->type == runType_)
        return;
    const FloatType suggested = row->type;
    auto *question = new QMessageBox(QMessageBox::Question, QStringLiteral("Tolvane"),
                                     QStringLiteral("These look like %1 messages. Decode them as %1?").arg(caption),
                                     QMessageBox::Yes | QMessageBox::No, this);
    question->setObjectName(QStringLiteral("floatTypeQuestion"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    // Opened without a nested event loop, as every message of the window.
    connect(question, &QMessageBox::finished, this, [this, question, suggested] {
        if (question->clickedButton() != question->button(QMessageBox::Yes) || run_->isRunning())
            return;
        suggestedFrom_ = runType_;
        selectType(suggested);
        startRun();
    });
    question->open();
}

SavedSession MainForm::session() const
{
    return {runInput_.isNull() ? inputBox_->toPlainText() : runInput_,
            selectedType(),
            positionsPanel_->toPlainText(),
            messageCountsPanel_->toPlainText(),
            floatStatusPanel_->toPlainText(),
            argosId_,
            previousRun_,
            floatChooser_->lastRunWritten()};
}

void MainForm::restoreSession()
{
    const std::optional<SavedSession> saved = loadSession(sessionClaim_->path());
    if (!saved || *saved == SavedSession{})
        return;
    inputBox_->setPlainText(saved->input.size() < undoHistoryLimitChars ? saved->input : inTextBlocks(saved->input));
    selectType(saved->floatType);
    positionsPanel_->setPlainText(saved->positions);
    messageCountsPanel_->setPlainText(saved->messageCounts);
    floatStatusPanel_->setPlainText(saved->floatStatus);
    setArgosId(saved->argosId);
    floatChooser_->showFloats(saved->floatStatus, saved->argosId, saved->written);
    setPreviousRun(saved->previousRun);
    setStatus(QStringLiteral("Restored the input and panels of the last session."));
}

void MainForm::storeSession()
{
    sessionSaver_->save(session());
    runInput_ = QString(); // the saver holds it now, as long as it needs it
}

void MainForm::openViewer(Viewer viewer)
{
    floatViewers_->open(viewer);
}

void MainForm::report(const QString &message)
{
    // Opened without a nested event loop, so that nothing waits on the
    // operator's answer and a running decoder keeps being served.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tolvane"), message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainForm::closeEvent(QCloseEvent *event)
{
    if (run_->isRunning()) {
        // Stop the decoder first; the window closes when the run has ended.
        closing_ = true;
        run_->cancel();
        if (run_->isRunning()) {
            setStatus(QStringLiteral("Stopping the decoder..."));
            event->ignore();
            return;
        }
        closing_ = false; // a run that was only waiting ends at once
    }
    storeSession();
    sessionSaver_->wait();
    event->accept();
}
