#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <atomic>
#include <optional>

// What a decoder's summary holds for the three read-out panels and the
// Argos ID box.
struct Summary
{
    QString positions;      // "Position Information Summary" bodies
    QString messageCounts;  // "Message Counts" bodies
    QString floatStatus;    // "Float Properties" bodies and prefixed Argos ID lines
    QStringList argosIds;   // every "Service Argos ID" body line, in file order; the last is the float's
    // The float type whose messages these look like, when the decoder
    // thinks it is another than its own: a caption such as "APEX V1".
    std::optional<QString> suggestedFloatType = std::nullopt;

    bool operator==(const Summary &other) const = default;
};

// The text that each "Service Argos ID" body line gets in front of it in the
// float status panel: the header padded to 31 characters, then ": ".
inline constexpr char argosIdPrefix[] = "Service Argos ID               : ";

inline constexpr char suggestedFloatTypePrefix[] = "Suggested float type: ";

// Reads a summary to its end. A section is a header line, one line that is
// dropped whatever it holds, and body lines up to the first empty line; the
// end of the text also ends a section. Every body line is added with a "\n"
// after it. Lines outside sections are ignored, but for the decoder's
// suggestion of another float type ("Suggested float type: APEX V1"). Once
// `stop` is set (from another thread) the reading ends early with what it
// has so far.
Summary readSummary(QTextStream &in, const std::atomic<bool> *stop = nullptr);
