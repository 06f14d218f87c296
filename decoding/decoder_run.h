#pragma once

#include "saw.h"
#include "summary_reader.h"

#include <QDateTime>
#include <QDir>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>

class QLockFile;
class QThread;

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
// Held by a run for its whole length, so that two Tolvanes sharing a
// working directory never read each other's summary or delete each other's input.
inline constexpr char runLockFileName[] = ".tolvane-run.lock";
// No real summary comes near this: a day of 100,000 floats is about 36 MB.
inline constexpr qint64 summarySizeLimit = qint64(256) << 20;

const DecoderRow &decoderRow(FloatType type);

// The bytes of "temp.txt" for the Input Data text: the system's encoding.
QByteArray systemEncoded(const QString &text);

// When a run wrote its files, by the file system's clock: from "temp.txt"
// staged to "summary.txt", which the decoder writes last. A float's file
// written before is an earlier run's; one written after, a later run's that
// did not end with a summary, or another window's.
struct WrittenSpan
{
    QDateTime from;
    QDateTime to;

    bool operator==(const WrittenSpan &other) const = default;
};

struct RunResult
{
    enum class Outcome {
        Completed, // `summary` holds the decoder's new summary
        Failed,    // `error` says what failed and why
        Cancelled, // stopped on request
    };
    Outcome outcome = Outcome::Completed;
    QString error;
    QString commandLine;
    // How the decoder ended, once it ran.
    std::optional<SAW::ChildEnd> decoderEnd;
    // What the panels show; the float's Argos IDs are `summary.argosIds`.
    Summary summary;
    // When the run wrote its files.
    WrittenSpan written;

    // "" when the decoder ended well, else e.g. "decoder exited with status 3".
    QString decoderTrouble() const;
};

// One press of GO!: stages the input text, runs the decoder of the chosen
// float type in the working directory, and reads its summary. Every file it
// touches lies in the working directory, which it has to itself from start
// to finish.
class DecoderRun : public QObject
{
    Q_OBJECT
public:
    explicit DecoderRun(QString workingDirectory = QDir::currentPath(), QObject *parent = nullptr);
    ~DecoderRun() override;

    // Starts a run; does nothing while one is running. While another run
    // holds the working directory, this one waits for it (see `waiting`).
    void start(FloatType type, const QString &input);
    // Stops the run wherever it is; it then ends as cancelled.
    void cancel();
    bool isRunning() const { return running_; }
    QString workingDirectory() const { return dir_.path(); }

signals:
    // Another run holds the working directory; this one starts when it is
    // done. `leftBehind`: no Tolvane holds it, but decoder processes of an
    // earlier run, whose Tolvane ended, still run there.
    void waiting(bool leftBehind);
    void started(FloatType type, const QString &commandLine);
    void finished(const RunResult &result);

private:
    struct SummaryRead;

    // The run lock, also one that a run of this process could not remove.
    bool takeLock();
    void releaseLock();
    void tryToBegin();
    // Every process of a run's decoder holds a shared lock on the working
    // directory itself while it runs: decoder processes that outlived a
    // Tolvane killed during its run keep the next run waiting, though that
    // Tolvane's run lock is free.
    bool decodersLeftBehind() const;
    void begin();
    void decoderEnded(const SAW::ChildEnd &end);
    void summaryRead();
    void finish(RunResult result);
    QString path(const char *fileName) const;

    QDir dir_;
    bool running_ = false;
    FloatType type_ = FloatType::ApexV1;
    QString input_;
    std::unique_ptr<QLockFile> lock_;
    QTimer lockRetry_;
    bool waitingForLeftBehind_ = false;
    QPointer<SAW::Child> child_;
    std::shared_ptr<SummaryRead> read_;
    QThread *readThread_ = nullptr;
    RunResult pending_;
    QByteArray summaryStampBefore_;
};
