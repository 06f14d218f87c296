#pragma once

// Argos listings of several surfacings, made from the committed fixture
// listing of one surfacing (tests/fixtures/listings/), and recorded in a
// history store the way `tolvane import` records them.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace fleet::listings {

struct Cycle
{
    QDate day;
    double latitude;
    double longitude;
};

// The fixture's one surfacing (its passes from 14:40 to 20:40 UTC), once per
// cycle on that day at that position, as float `argosId`.
QByteArray listing(const QString &fixture, const QString &argosId, const QList<Cycle> &cycles);
// `count` cycles `days` apart, the last on `last`, drifting from the
// position by the steps.
QList<Cycle> cycles(int count, int days, const QDate &last, double latitude, double longitude, double north, double east);

// Decodes the listing with the bundled decoders and records it in the store
// at `location`; "" on success, else why not.
QString import(const QString &location, const QByteArray &listing, const QString &floatType);

} // namespace fleet::listings
