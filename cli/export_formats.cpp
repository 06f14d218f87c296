#include "export_formats.h"

#ifdef TOLVANE_HAVE_EXPORTS
#include "export.h"
#endif

namespace cli {

QStringList exportFormatNames()
{
    return {QStringLiteral("geojson"), QStringLiteral("kml"), QStringLiteral("gpx"), QStringLiteral("fixes-csv"),
            QStringLiteral("profiles-csv"), QStringLiteral("cycles-csv")};
}

std::optional<QByteArray> exportBytes(const QString &format, const QList<history::FloatSummary> &floats,
                                      const QList<history::Surfacing> &surfacings, QString *error)
{
#ifdef TOLVANE_HAVE_EXPORTS
    if (const std::optional<history::ExportFormat> f = history::exportFormatFromName(format))
        return history::exportFleet(*f, floats, surfacings);
    *error = QStringLiteral("unknown format %1").arg(format);
    return std::nullopt;
#else
    Q_UNUSED(floats);
    Q_UNUSED(surfacings);
    *error = QStringLiteral("the %1 export is not part of this build").arg(format);
    return std::nullopt;
#endif
}

} // namespace cli
