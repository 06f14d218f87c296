#pragma once

// The export formats of `tolvane export`, written by the exports library.

#include "history_model.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace cli {

QStringList exportFormatNames();
// The export, or nothing with `error` set.
std::optional<QByteArray> exportBytes(const QString &format, const QList<history::FloatSummary> &floats,
                                      const QList<history::Surfacing> &surfacings, QString *error);

} // namespace cli
