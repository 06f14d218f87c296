#pragma once

#include "decoder_run.h"
#include "viewer_commands.h"

#include <QMainWindow>

#include <memory>

class FloatChooser;
class FloatViewers;
class ListingInput;
class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class SessionClaim;
class SessionSaver;
struct SavedSession;

// Tolvane's one window: the pasted messages and the float type on the left,
// the decoder's summary on the right. Its controls carry the object names
// (`InputData`, `DSLLQ`, `MC`, `FSt`, `Start`, ...) that the layout, the
// keyboard and the tests know them by.
class MainForm : public QMainWindow
{
    Q_OBJECT
public:
    // Files are exchanged with the decoders and viewers in `workingDirectory`.
    explicit MainForm(const QString &workingDirectory = QDir::currentPath(), QWidget *parent = nullptr);
    ~MainForm() override;

    // The client area below the menu bar, in device-independent pixels.
    static constexpr QSize clientSize{774, 677};
    // A paste or drop into Input Data at least this long leaves no undo
    // record and empties the history, which would otherwise keep every
    // replaced listing.
    static constexpr int undoHistoryLimitChars = 4 << 20;
    // Such a listing goes in as inTextBlocks() gives it.

    FloatType selectedType() const;
    // GO! was pressed and its run has not ended.
    bool isRunning() const;
    // The current float, whose files Text Data and SVG Graph open.
    QString argosId() const { return argosId_; }
    void setArgosId(const QString &id);

    // The font of the three read-out panels: Courier 9.75 pt.
    static QFont panelFont() { return fixedPitchFont(QStringLiteral("Courier"), 9.75); }
    // `family` where it is a fixed-pitch face, else the platform's fixed-pitch face.
    static QFont fixedPitchFont(const QString &family, qreal points);

    // Decodes `listing` as the float type named `floatType` ("APEX V1", ...;
    // another name keeps the chosen type), as GO! does, the listing in place
    // of Input Data as a paste of it. False, and the operator told why, while
    // a run is going on.
    bool decodeListing(const QString &listing, const QString &floatType);

    // What became of the last run elsewhere (its record in the history),
    // beside the status line: the first of `forms` (the fullest first) that
    // leaves the status readable, else the last cut short; `details` in full
    // in its tooltip. Cleared when the next run starts.
    void setRunNote(const QStringList &forms, const QString &details);
    QLabel *runNote() const { return runNote_; }

    FloatViewers *floatViewers() const { return floatViewers_; }
    ListingInput *listingInput() const { return listingInput_; }

signals:
    // A run ended with its summary in the panels.
    void runCompleted(const QString &workingDirectory);
    // decodeListing() did not take a listing, for `why`.
    void decodeRefused(const QString &why);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void buildControls();
    void fitCaptionFont();
    void startRun();
    void runWaiting(bool leftBehind);
    void runStarted(FloatType type);
    void runFinished(const RunResult &result);
    void showSummary(const Summary &summary);
    void setPreviousRun(bool previous);
    void setStatus(const QString &text);
    void fitRunNote();
    void selectType(FloatType type);
    SavedSession session() const;
    void restoreSession();
    void storeSession();
    void openViewer(Viewer viewer);
    void offerFloatType(const QString &caption);
    void report(const QString &message);

    QWidget *client_;
    QGroupBox *inputFrame_;
    QPlainTextEdit *inputBox_;
    QGroupBox *outputFrame_;
    QLabel *positionsLabel_;
    QPlainTextEdit *positionsPanel_;
    QLabel *messageCountsLabel_;
    QPlainTextEdit *messageCountsPanel_;
    QLabel *floatStatusLabel_;
    QPlainTextEdit *floatStatusPanel_;
    QPushButton *goButton_;
    QRadioButton *provorOption_;
    QRadioButton *apexV2Option_;
    QRadioButton *apexV1Option_;
    QPushButton *svgButton_;
    QLineEdit *argosIdBox_; // hidden; shows the current ID, is never read
    QPushButton *textDataButton_;
    QMenu *fileMenu_;
    QAction *openListingAction_;
    QAction *exitAction_;
    QMenu *viewMenu_;
    QMenu *floatMenu_;
    QAction *stopAction_;
    QToolButton *stopButton_;
    QLabel *runNote_;
    QStringList runNoteForms_;

    std::unique_ptr<SessionClaim> sessionClaim_;
    DecoderRun *run_;
    SessionSaver *sessionSaver_;
    FloatChooser *floatChooser_;
    FloatViewers *floatViewers_;
    ListingInput *listingInput_;
    // The type that a run was started from on the decoder's suggestion: its
    // result does not suggest going back.
    std::optional<FloatType> suggestedFrom_;
    FloatType runType_ = FloatType::ApexV1;
    QString argosId_;
    // The input as the last run took it, until Input Data changes: the
    // session saved after the run takes it from here, since taking a 10 MB
    // text out of the box again would hold the panels for 25 ms.
    QString runInput_;
    QString status_;           // stays in the status bar until the next change
    bool previousRun_ = false; // the panels are from before a failed run
    bool busy_ = false;        // the busy cursor is shown
    bool closing_ = false;     // close once the cancelled run has ended
};
