#include "decoder_run.h"
#include "summary_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Tells one version of a file from another: a decoder may rewrite the file
// in place or rename a new one over it, within the same second.
QByteArray fileStamp(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino)) + ':'
        + QByteArray::number(qlonglong(st.st_size)) + ':' + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + ':' + QByteArray::number(qlonglong(st.st_ctim.tv_sec))
        + '.' + QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
#else
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return QByteArray::number(info.size()) + ':'
        + info.fileTime(QFileDevice::FileModificationTime).toString(Qt::ISODateWithMs).toLatin1() + ':'
        + info.fileTime(QFileDevice::FileBirthTime).toString(Qt::ISODateWithMs).toLatin1();
#endif
}

QString quoted(const char *fileName)
{
    return u'"' + QString::fromLatin1(fileName) + u'"';
}

} // namespace

const DecoderRow &decoderRow(FloatType type)
{
    for (const DecoderRow &row : decoderTable)
        if (row.type == type)
            return row;
    Q_UNREACHABLE();
}

QString RunResult::decoderTrouble() const
{
    if (!decoderEnd)
        return {};
    switch (decoderEnd->kind) {
    case SAW::ChildEnd::Kind::Exited:
        return decoderEnd->code == 0 ? QString() : QStringLiteral("decoder exited with status %1").arg(decoderEnd->code);
    case SAW::ChildEnd::Kind::Killed:
        return QStringLiteral("decoder was killed by signal %1").arg(decoderEnd->code);
    case SAW::ChildEnd::Kind::FailedToStart:
    case SAW::ChildEnd::Kind::Cancelled:
        break;
    }
    return {};
}

DecoderRun::DecoderRun(DecoderRunControls &controls, QString workingDirectory, QObject *parent)
    : QObject(parent), controls_(controls), dir_(std::move(workingDirectory))
{
}

QString DecoderRun::path(const char *fileName) const
{
    return dir_.filePath(QString::fromLatin1(fileName));
}

void DecoderRun::start()
{
    if (running_)
        return;
    running_ = true;
    controls_.setStartEnabled(false);

    commandLine_.clear();
    const DecoderRow *chosen = nullptr;
    for (const DecoderRow &row : decoderTable) {
        if (controls_.isSelected(row.type)) {
            chosen = &row;
            commandLine_ = QString::fromLatin1(row.commandLine);
        }
    }
    if (!chosen) {
        finish({RunResult::Outcome::Failed, QStringLiteral("No float type is selected."), {}, {}});
        return;
    }

    // A save file, so that a failed write leaves an older "temp.txt" whole.
    QSaveFile staging(path(stagingFileName));
    if (!staging.open(QIODevice::WriteOnly)) {
        finish({RunResult::Outcome::Failed,
                QStringLiteral("Could not create %1: %2").arg(quoted(stagingFileName), staging.errorString()),
                commandLine_, {}});
        return;
    }
    QTextStream out(&staging);
    out.setEncoding(QStringConverter::System);
    out << controls_.inputText();
    out.flush();
    if (out.status() != QTextStream::Ok || !staging.commit()) {
        finish({RunResult::Outcome::Failed,
                QStringLiteral("Could not write %1: %2").arg(quoted(stagingFileName), staging.errorString()),
                commandLine_, {}});
        return;
    }

    summaryStampBefore_ = fileStamp(path(summaryFileName));
    emit started(chosen->type, commandLine_);
    child_ = SAW::RunAndWait(
        commandLine_, dir_.path(), [this](const SAW::ChildEnd &end) { decoderEnded(end); }, this);
}

void DecoderRun::cancel()
{
    if (child_)
        child_->cancel();
}

void DecoderRun::decoderEnded(const SAW::ChildEnd &end)
{
    if (child_)
        child_->deleteLater();
    RunResult result{RunResult::Outcome::Failed, {}, commandLine_, end};

    if (end.kind == SAW::ChildEnd::Kind::Cancelled) {
        result.outcome = RunResult::Outcome::Cancelled;
        result.decoderEnd.reset();
        finish(result);
        return;
    }
    if (end.kind == SAW::ChildEnd::Kind::FailedToStart) {
        result.error = QStringLiteral("Could not start the decoder \"%1\": %2").arg(commandLine_, end.error);
        result.decoderEnd.reset();
        finish(result);
        return;
    }

    // Without a summary, how the decoder ended is the operator's best clue
    // (perl ends with status 2 when the decoder script is missing).
    const QString trouble = result.decoderTrouble();
    const QString why = trouble.isEmpty() ? QString() : QStringLiteral(" (the %1)").arg(trouble);
    const QString summaryPath = path(summaryFileName);
    const QByteArray stampAfter = fileStamp(summaryPath);
    if (!stampAfter.isEmpty() && stampAfter == summaryStampBefore_) {
        result.error = QStringLiteral("The decoder wrote no new %1%2.").arg(QString::fromLatin1(summaryFileName), why);
        finish(result);
        return;
    }
    QFile summaryFile(summaryPath);
    if (!summaryFile.open(QIODevice::ReadOnly)) {
        result.error =
            QStringLiteral("Could not open %1: %2%3.").arg(quoted(summaryFileName), summaryFile.errorString(), why);
        finish(result);
        return;
    }

    // The decoder is done with its input; a read-only copy goes too.
    QFile staging(path(stagingFileName));
    if (staging.exists()) {
        staging.setPermissions(staging.permissions() | QFileDevice::WriteOwner);
        if (!staging.remove()) {
            result.error = QStringLiteral("Could not delete %1: %2").arg(quoted(stagingFileName), staging.errorString());
            finish(result);
            return;
        }
    }

    QTextStream in(&summaryFile);
    in.setEncoding(QStringConverter::System);
    const Summary summary = readSummary(in);
    if (in.status() != QTextStream::Ok || summaryFile.error() != QFileDevice::NoError) {
        result.error = QStringLiteral("Could not read %1: %2").arg(quoted(summaryFileName), summaryFile.errorString());
        finish(result);
        return;
    }

    controls_.setText(OutputBox::DSLLQ, summary.positions);
    controls_.setText(OutputBox::MC, summary.messageCounts);
    controls_.setText(OutputBox::FSt, summary.floatStatus);
    if (summary.argosId)
        controls_.setText(OutputBox::argosid, *summary.argosId);
    result.suggestedFloatType = summary.suggestedFloatType;
    result.outcome = RunResult::Outcome::Completed;
    finish(result);
}

void DecoderRun::finish(RunResult result)
{
    running_ = false;
    controls_.setStartEnabled(true);
    if (result.outcome == RunResult::Outcome::Completed)
        controls_.setSvgEnabled(true);
    emit finished(result);
}
