#pragma once

#include <QByteArray>

#include <climits>

// The committed fixture listing `name` (in tests/fixtures/listings), or ""
// when it cannot be read.
QByteArray fixtureListing(const char *name);

// The passes of a DS listing from `from` (counted from 0) up to `to`: a
// listing cut as the operator's e-mails cut it.
QByteArray listingPasses(const QByteArray &listing, int from, int to = INT_MAX);
