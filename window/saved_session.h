#pragma once

#include "decoder_run.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <memory>
#include <optional>

class QLockFile;

// What the window holds that an operator would lose on an accidental exit:
// the pasted text, the chosen float type and what the panels show.
struct SavedSession
{
    QString input;
    FloatType floatType = FloatType::ApexV1;
    QString positions;
    QString messageCounts;
    QString floatStatus;
    QString argosId;
    bool previousRun = false; // the panels are those of a run before one that failed
    // When the run of the panels wrote its files, so that Text Data and SVG
    // Graph still tell its files from later ones; invalid when not known.
    WrittenSpan written;

    bool operator==(const SavedSession &other) const = default;
};

// The file in the platform's application-state place
// (QStandardPaths::AppLocalDataLocation): "last-session.json", and for
// `window` 2 and on "last-session-2.json"...
QString savedSessionPath(int window = 1);

// A window's own session file, held while the window is open: the first one
// open has the first file, each opened beside it the next one free. Windows
// open together thus save no session over another's, and each comes back
// when as many are opened again. A window that ended without letting go
// (killed, crashed) holds none.
class SessionClaim
{
public:
    SessionClaim();
    ~SessionClaim();
    SessionClaim(const SessionClaim &) = delete;
    SessionClaim &operator=(const SessionClaim &) = delete;

    QString path() const { return path_; }

private:
    std::unique_ptr<QLockFile> lock_;
    QString path_;
};

// Written atomically: a failed save leaves the last good one whole. Returns
// "" or why the session could not be saved.
QString saveSession(const SavedSession &session, const QString &path = savedSessionPath());
// std::nullopt when there is nothing (readable) to restore.
std::optional<SavedSession> loadSession(const QString &path = savedSessionPath());

// Saves sessions on a thread of its own: with a large input, writing the
// file and syncing it to disk after every run would hold the window for a
// quarter of a second. Saves are written in the order asked for; one asked
// for while another is being written replaces any still waiting, since only
// the newest is worth keeping.
class SessionSaver : public QObject
{
    Q_OBJECT
public:
    explicit SessionSaver(QString path = savedSessionPath(), QObject *parent = nullptr);
    ~SessionSaver() override; // writes what is still waiting first

    void save(SavedSession session);
    // Returns once every session asked for so far is written (or has failed).
    void wait();

signals:
    // From the saving thread: why a session could not be saved.
    void failed(const QString &trouble);

private:
    void writeWaiting();

    const QString path_;
    QThread thread_;
    QObject onThread_; // the saving thread's end of queued calls
    QMutex mutex_;
    std::optional<SavedSession> waiting_;
};
