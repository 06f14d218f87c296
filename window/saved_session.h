#pragma once

#include "decoder_run.h"

#include <QString>

#include <optional>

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

    bool operator==(const SavedSession &other) const = default;
};

// The file in the platform's application-state place
// (QStandardPaths::AppLocalDataLocation).
QString savedSessionPath();

// Written atomically: a failed save leaves the last good one whole. Returns
// "" or why the session could not be saved.
QString saveSession(const SavedSession &session, const QString &path = savedSessionPath());
// std::nullopt when there is nothing (readable) to restore.
std::optional<SavedSession> loadSession(const QString &path = savedSessionPath());
