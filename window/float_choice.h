#pragma once

#include <QList>
#include <QString>

#include <optional>

// The floats that one run decoded, as its read-out panels show them.
struct DecodedFloat
{
    QString argosId;
    QString floatId;   // "" where the float type has none
    QString floatType; // the caption, e.g. "APEX V1"; "" when not given

    bool operator==(const DecodedFloat &other) const = default;
};

// One float per "Service Argos ID" line of the float status panel, in the
// panel's order, each Argos ID once; its float ID and type come from the
// properties that follow the same ID's "Argos ID" line.
QList<DecodedFloat> decodedFloats(const QString &floatStatus);

// "18862 (APEX V1, float 4321)", "60000 (PROVOR SBE STANDARD)", "5".
QString floatName(const DecodedFloat &decoded);
// The same after "Float ", for the status bar.
QString floatDescription(const DecodedFloat &decoded);

// The Argos ID that a panel line heads a float's lines with, if it is one.
std::optional<QString> argosIdOfLine(QStringView line);

// Whose lines `line` (counted from 0) lies in, in any panel's text: the
// float of the nearest "Argos ID" line at or above it ("Argos ID 18862" or
// "Argos ID    : 18862", or the status panel's "Service Argos ID" line).
std::optional<QString> argosIdAtLine(const QString &panelText, int line);
