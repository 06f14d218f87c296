#pragma once

#include "saw.h"

#include <QDir>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <optional>

enum class FloatType { ApexV1, ApexV2, ProvorSbeStandard };

struct DecoderRow
{
    FloatType type;
    const char *caption;
    const char *commandLine;
};

// Tested in this order; the float types form one exclusive choice.
inline constexpr std::array<DecoderRow, 3> decoderTable{{
    {FloatType::ApexV1, "APEX V1", "perl APEXreader-v1.pl temp.txt"},
    {FloatType::ApexV2, "APEX V2", "perl APEXreader-v2.pl temp.txt"},
    {FloatType::ProvorSbeStandard, "PROVOR SBE STANDARD", "perl PROVORreader-SBE-standard.pl temp.txt"},
}};

inline constexpr char stagingFileName[] = "temp.txt";
inline constexpr char summaryFileName[] = "summary.txt";

const DecoderRow &decoderRow(FloatType type);

enum class OutputBox { DSLLQ, MC, FSt, argosid };

// What a run reads from and writes to the window, so that it can run
// without one.
class DecoderRunControls
{
public:
    virtual ~DecoderRunControls() = default;
    virtual bool isSelected(FloatType type) const = 0;
    virtual QString inputText() const = 0;
    virtual void setText(OutputBox box, const QString &text) = 0;
    virtual void setStartEnabled(bool enabled) = 0;
    virtual void setSvgEnabled(bool enabled) = 0;
};

struct RunResult
{
    enum class Outcome {
        Completed, // the summary is in the panels
        Failed,    // `error` says what failed and why; no panel was touched
        Cancelled, // stopped on request; no panel was touched
    };
    Outcome outcome = Outcome::Completed;
    QString error;
    QString commandLine;
    // How the decoder ended, once it ran.
    std::optional<SAW::ChildEnd> decoderEnd;
    // The float type that the decoder thinks the messages are, if another.
    std::optional<QString> suggestedFloatType = std::nullopt;

    // "" when the decoder ended well, else e.g. "decoder exited with status 3".
    QString decoderTrouble() const;
};

// One press of GO!: stages the input text, runs the decoder of the chosen
// float type in the working directory, and loads its summary into the
// output boxes. Every file it touches lies in the working directory.
class DecoderRun : public QObject
{
    Q_OBJECT
public:
    explicit DecoderRun(DecoderRunControls &controls, QString workingDirectory = QDir::currentPath(),
                        QObject *parent = nullptr);

    // Starts a run; does nothing while one is running.
    void start();
    // Stops the running decoder; the run then ends as cancelled.
    void cancel();
    bool isRunning() const { return running_; }
    QString workingDirectory() const { return dir_.path(); }

signals:
    void started(FloatType type, const QString &commandLine);
    void finished(const RunResult &result);

private:
    void decoderEnded(const SAW::ChildEnd &end);
    void finish(RunResult result);
    QString path(const char *fileName) const;

    DecoderRunControls &controls_;
    QDir dir_;
    bool running_ = false;
    QPointer<SAW::Child> child_;
    QString commandLine_;
    QByteArray summaryStampBefore_;
};
