#include "export_formats.h"

namespace cli {

QStringList exportFormatNames()
{
    return {QStringLiteral("geojson"), QStringLiteral("kml"), QStringLiteral("gpx"), QStringLiteral("fixes-csv"),
            QStringLiteral("profiles-csv"), QStringLiteral("cycles-csv")};
}

std::optional<QByteArray> exportBytes(const QString &format, const QList<history::FloatSummary> &,
                                      const QList<history::Surfacing> &, QString *error)
{
    // Until the exports library is part of the build.
    *error = QStringLiteral("the %1 export is not part of this build").arg(format);
    return std::nullopt;
}

} // namespace cli
