#pragma once

// The formats a float history is exported in, for map tools (GeoJSON, KML,
// GPX) and for spreadsheets and scripts (CSV). The command line and the
// Float History window both write through exportFleet.

#include "history_model.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace history {

enum class ExportFormat { GeoJson, Kml, Gpx, FixesCsv, ProfilesCsv, CyclesCsv };

// "geojson", "kml", "gpx", "fixes-csv", "profiles-csv", "cycles-csv".
QString exportFormatName(ExportFormat format);
std::optional<ExportFormat> exportFormatFromName(QStringView name);
QStringList exportFormatNames(); // in the enum's order
// The file name suffix without the dot ("geojson", "kml", "gpx", "csv") and
// the media type, for save dialogs and for choosing a format from a file name.
QString exportFileSuffix(ExportFormat format);
QString exportMediaType(ExportFormat format);

// The floats' surfacings in the format, as UTF-8. `surfacings` may come in
// any order; each float's are written in time order and its fixes in time
// order across its surfacings. Floats are written in the order given, then
// any float that has surfacings here but no summary, by Argos ID.
QByteArray exportFleet(ExportFormat format, const QList<FloatSummary> &floats,
                       const QList<Surfacing> &surfacings);

// Writes `bytes` (an export, a saved session) to the file at `path`, which
// is replaced only once the whole of them is written: a write that fails
// leaves the file before and no part of the new one. Returns "" or why
// not, in the system's words ("No space left on device").
QString saveWhole(const QString &path, const QByteArray &bytes);
// Writes the whole of `bytes` to a device opened unbuffered. A write cut
// short (a full disk, a file size limit) is tried on for the rest, so that
// the one that fails leaves the system's reason in errorString(), where a
// buffered write leaves it to a flush that tells none, or to none at all.
bool writeWhole(QIODevice &device, const QByteArray &bytes);

// A time as the exports write it: ISO 8601 in UTC to the second,
// "2009-10-31T17:13:29Z"; "" when invalid.
QString isoUtc(const QDateTime &time);

// The cycles-csv column name of a property: its key and its unit,
// "quiescent_voltage_at_park_end" in "V" giving "quiescent_voltage_at_park_end_v".
QString propertyColumnName(const Property &property);

} // namespace history
