#include "main_form.h"
#include "float_chooser.h"
#include "float_viewers.h"
#include "listing_input.h"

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
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyleOptionButton>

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
    : QMainWindow(parent), run_(new DecoderRun(*this, workingDirectory, this))
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Tolvane"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("tolvane")));
    buildControls();
    fitCaptionFont();

    floatChooser_ = new FloatChooser(Float, {DSLLQ, MC, FSt}, this);
    floatViewers_ = new FloatViewers(
        this, floatChooser_, [this] { return argosid->text(); }, [this] { return QDir(run_->workingDirectory()); },
        panelFont(), this);
    View->insertAction(Float->menuAction(), floatViewers_->preferOwnViewers());
    View->insertSeparator(Float->menuAction());
    connect(floatChooser_, &FloatChooser::currentChanged, argosid, &QLineEdit::setText);
    connect(floatChooser_, &FloatChooser::chosen, this, [this](const QString &description) { statusBar()->showMessage(description); });
    connect(floatViewers_, &FloatViewers::status, this, [this](const QString &message) { statusBar()->showMessage(message); });
    connect(floatViewers_, &FloatViewers::problem, this, &MainForm::report);

    listingInput_ = new ListingInput(this, InputData, this);
    for (QWidget *target : std::initializer_list<QWidget *>{this, InputData, DSLLQ, MC, FSt})
        listingInput_->acceptFileDrops(target);
    connect(OpenListing, &QAction::triggered, listingInput_, &ListingInput::chooseFile);
    connect(listingInput_, &ListingInput::loaded, this, [this](const QString &message) { statusBar()->showMessage(message); });
    connect(listingInput_, &ListingInput::problem, this, &MainForm::report);

    connect(Start, &QPushButton::clicked, run_, &DecoderRun::start);
    connect(run_, &DecoderRun::started, this, &MainForm::runStarted);
    connect(run_, &DecoderRun::finished, this, &MainForm::runFinished);
    connect(DS, &QPushButton::clicked, this, [this] { openViewer(Viewer::TextData); });
    connect(SVG, &QPushButton::clicked, this, [this] { openViewer(Viewer::SvgGraph); });
    connect(Exit, &QAction::triggered, this, &MainForm::close);
}

MainForm::~MainForm()
{
    if (busy_)
        QGuiApplication::restoreOverrideCursor();
}

void MainForm::buildControls()
{
    File = menuBar()->addMenu(QStringLiteral("&File"));
    File->setObjectName(QStringLiteral("File"));
    OpenListing = File->addAction(QStringLiteral("&Open Listing..."));
    OpenListing->setObjectName(QStringLiteral("OpenListing"));
    OpenListing->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    File->addSeparator();
    Exit = File->addAction(QStringLiteral("E&xit"));
    Exit->setObjectName(QStringLiteral("Exit"));
    Exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    View = menuBar()->addMenu(QStringLiteral("&View"));
    View->setObjectName(QStringLiteral("View"));
    Float = View->addMenu(QStringLiteral("&Float"));
    Float->setObjectName(QStringLiteral("Float"));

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
    auto textBox = [](QWidget *container, bool bothScrollBars) {
        auto *box = new QPlainTextEdit(container);
        box->setTabChangesFocus(true);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        box->setHorizontalScrollBarPolicy(bothScrollBars ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        box->setLineWrapMode(bothScrollBars ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        return box;
    };

    // Created back to front: the form's own buttons lie in front of the frames.
    IFrame = new QGroupBox(QStringLiteral("Input Data"), client_);
    place(IFrame, "IFrame", fromTwips(120, 120, 5535, 9975));
    InputData = textBox(IFrame, false);
    place(InputData, "InputData", fromTwips(120, 840, 5295, 9015));

    OFrame = new QGroupBox(QStringLiteral("Output Summary"), client_);
    place(OFrame, "OFrame", fromTwips(5760, 120, 5775, 9975));
    lblDSLLQ = new QLabel(QStringLiteral("Date Time, Latitude, Longitude, Quality"), OFrame);
    place(lblDSLLQ, "lblDSLLQ", fromTwips(120, 240, 2775, 255));
    DSLLQ = textBox(OFrame, true);
    place(DSLLQ, "DSLLQ", fromTwips(120, 480, 5535, 2655));
    lblMC = new QLabel(QStringLiteral("Message Counts"), OFrame);
    place(lblMC, "lblMC", fromTwips(120, 3240, 1335, 255));
    MC = textBox(OFrame, true);
    place(MC, "MC", fromTwips(120, 3480, 5535, 3975));
    lblFS = new QLabel(QStringLiteral("Float Status"), OFrame);
    place(lblFS, "lblFS", fromTwips(120, 7560, 2175, 255));
    FSt = textBox(OFrame, true);
    place(FSt, "FSt", fromTwips(120, 7800, 5535, 2055));

    Start = new QPushButton(QStringLiteral("GO!"), IFrame);
    place(Start, "Start", fromTwips(3600, 240, 735, 495));
    PROVORSBES = new QRadioButton(QStringLiteral("PROVOR SBE STANDARD"), IFrame);
    place(PROVORSBES, "PROVORSBES", fromTwips(1200, 240, 2295, 195));
    APEX2 = new QRadioButton(QStringLiteral("APEX V2"), IFrame);
    place(APEX2, "APEX2", fromTwips(120, 480, 1095, 195));
    APEX1 = new QRadioButton(QStringLiteral("APEX V1"), IFrame);
    place(APEX1, "APEX1", fromTwips(120, 240, 1095, 195));
    APEX1->setChecked(true);

    SVG = new QPushButton(QStringLiteral("SVG Graph"), client_);
    place(SVG, "SVG", fromTwips(4560, 360, 975, 255));
    argosid = new QLineEdit(client_);
    place(argosid, "argosid", fromTwips(10920, 240, 495, 285));
    argosid->setFocusPolicy(Qt::NoFocus);
    argosid->hide();
    DS = new QPushButton(QStringLiteral("Text Data"), client_);
    place(DS, "DS", fromTwips(4560, 600, 975, 255));

    auto *compact = new CompactIndicatorStyle(QApplication::style()->name());
    compact->setParent(this);
    for (QRadioButton *option : {PROVORSBES, APEX2, APEX1})
        option->setStyle(compact);

    const QFont courier = panelFont();
    for (QPlainTextEdit *panel : {DSLLQ, MC, FSt})
        panel->setFont(courier);

    auto *exitKey = new ExitKeyFilter(Exit, this);
    for (QWidget *box : std::initializer_list<QWidget *>{InputData, DSLLQ, MC, FSt, argosid})
        box->installEventFilter(exitKey);
    // The menu's shortcuts must work wherever the focus is in the window.
    addAction(Exit);
    addAction(OpenListing);

    const QList<QWidget *> tabOrder{InputData, DSLLQ, MC, FSt, Start, PROVORSBES, APEX2, APEX1, SVG, DS};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    // Tab stops once in the group of option buttons, at the selected one;
    // Qt moves that stop along as the selection moves.
    for (QRadioButton *option : {PROVORSBES, APEX2})
        option->setFocusPolicy(Qt::FocusPolicy(Qt::StrongFocus & ~Qt::TabFocus));
    InputData->setFocus();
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
    const QList<QWidget *> captioned{IFrame, OFrame, lblDSLLQ, lblMC, lblFS, Start, PROVORSBES, APEX2, APEX1, SVG, DS};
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

bool MainForm::isSelected(FloatType type) const
{
    switch (type) {
    case FloatType::ApexV1:
        return APEX1->isChecked();
    case FloatType::ApexV2:
        return APEX2->isChecked();
    case FloatType::ProvorSbeStandard:
        return PROVORSBES->isChecked();
    }
    return false;
}

QString MainForm::inputText() const
{
    return InputData->toPlainText();
}

void MainForm::setText(OutputBox box, const QString &text)
{
    switch (box) {
    case OutputBox::DSLLQ:
        DSLLQ->setPlainText(text);
        break;
    case OutputBox::MC:
        MC->setPlainText(text);
        break;
    case OutputBox::FSt:
        FSt->setPlainText(text);
        break;
    case OutputBox::argosid:
        argosid->setText(text);
        break;
    }
}

void MainForm::setStartEnabled(bool enabled)
{
    Start->setEnabled(enabled);
}

void MainForm::setSvgEnabled(bool enabled)
{
    SVG->setEnabled(enabled);
}

void MainForm::runStarted(FloatType type)
{
    runType_ = type;
    statusBar()->showMessage(QStringLiteral("Running %1 decoder...").arg(QString::fromLatin1(decoderRow(type).caption)));
    if (!busy_) {
        busy_ = true;
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    }
}

void MainForm::runFinished(const RunResult &result)
{
    if (busy_) {
        busy_ = false;
        QGuiApplication::restoreOverrideCursor();
    }
    if (closing_) {
        close();
        return;
    }
    statusBar()->clearMessage();
    if (result.outcome == RunResult::Outcome::Completed) {
        floatChooser_->runCompleted(FSt->toPlainText());
        if (floatChooser_->floats().size() > 1)
            statusBar()->showMessage(QStringLiteral("%1 floats decoded; %2 is current (View > Float).")
                                         .arg(floatChooser_->floats().size())
                                         .arg(floatDescription(floatChooser_->floats().last())));
    }
    if (result.outcome == RunResult::Outcome::Failed) {
        report(result.error);
    } else if (const QString trouble = result.decoderTrouble(); !trouble.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("The %1 %2; its summary is shown.")
                                     .arg(QString::fromLatin1(decoderRow(runType_).caption), trouble));
    }
    const std::optional<FloatType> cameFrom = std::exchange(suggestedFrom_, std::nullopt);
    if (result.outcome == RunResult::Outcome::Completed && result.suggestedFloatType) {
        const QString caption = *result.suggestedFloatType;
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
        const FloatType from = runType_;
        QRadioButton *option = suggested == FloatType::ApexV1 ? APEX1 : suggested == FloatType::ApexV2 ? APEX2 : PROVORSBES;
        option->setChecked(true);
        suggestedFrom_ = from;
        run_->start();
    });
    question->open();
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
        statusBar()->showMessage(QStringLiteral("Stopping the decoder..."));
        run_->cancel();
        event->ignore();
        return;
    }
    event->accept();
}
