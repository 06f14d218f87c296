#pragma once

#include "decoder_run.h"
#include "viewer_commands.h"

#include <QMainWindow>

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

// Tolvane's one window: the pasted messages and the float type on the left,
// the decoder's summary on the right. Its controls carry the object names
// that the decoder run and the viewer commands know them by.
class MainForm : public QMainWindow, public DecoderRunControls
{
    Q_OBJECT
public:
    // Files are exchanged with the decoders and viewers in `workingDirectory`.
    explicit MainForm(const QString &workingDirectory = QDir::currentPath(), QWidget *parent = nullptr);
    ~MainForm() override;

    // The client area below the menu bar, in device-independent pixels.
    static constexpr QSize clientSize{774, 677};

    bool isSelected(FloatType type) const override;
    QString inputText() const override;
    void setText(OutputBox box, const QString &text) override;
    void setStartEnabled(bool enabled) override;
    void setSvgEnabled(bool enabled) override;

    // The font of the three read-out panels: Courier 9.75 pt.
    static QFont panelFont() { return fixedPitchFont(QStringLiteral("Courier"), 9.75); }
    // `family` where it is a fixed-pitch face, else the platform's fixed-pitch face.
    static QFont fixedPitchFont(const QString &family, qreal points);

    FloatViewers *floatViewers() const { return floatViewers_; }
    ListingInput *listingInput() const { return listingInput_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void fitCaptionFont();
    void runStarted(FloatType type);
    void runFinished(const RunResult &result);
    void openViewer(Viewer viewer);
    void offerFloatType(const QString &caption);
    void report(const QString &message);

    QWidget *client_;
    QGroupBox *IFrame;
    QPlainTextEdit *InputData;
    QGroupBox *OFrame;
    QLabel *lblDSLLQ;
    QPlainTextEdit *DSLLQ;
    QLabel *lblMC;
    QPlainTextEdit *MC;
    QLabel *lblFS;
    QPlainTextEdit *FSt;
    QPushButton *Start;
    QRadioButton *PROVORSBES;
    QRadioButton *APEX2;
    QRadioButton *APEX1;
    QPushButton *SVG;
    QLineEdit *argosid;
    QPushButton *DS;
    QMenu *File;
    QAction *OpenListing;
    QAction *Exit;
    QMenu *View;
    QMenu *Float;

    DecoderRun *run_;
    FloatChooser *floatChooser_;
    FloatViewers *floatViewers_;
    ListingInput *listingInput_;
    // The type that a run was started from on the decoder's suggestion: its
    // result does not suggest going back.
    std::optional<FloatType> suggestedFrom_;
    FloatType runType_ = FloatType::ApexV1;
    bool busy_ = false;    // the busy cursor is shown
    bool closing_ = false; // close once the cancelled run has ended
};
