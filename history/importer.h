#pragma once

// Listings recorded in the history store as they come, without a window's
// run: `tolvane import` and the Float History window's import.

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace history {

class DecoderKit;
class Store;
struct RecordReport;

// Each float's JSON of `listing`, decoded as the float type that its
// decoders suggest for it, else as the type that reads most of its messages
// good; where types read it alike, as `storedType` (the type a store holds
// the float as, "" for none) where given.
QList<QByteArray> decodeAuto(const DecoderKit &kit, const QByteArray &listing, QString *error,
                             const std::function<QString(const QString &)> &storedType = {});

// The files that `names` stand for: a folder stands for its files, in the
// order of their names (a folder of daily listings goes in day by day), or
// for itself when it holds none; anything else for itself. A relative name
// is `base`'s, and stays relative.
QStringList listingFiles(const QStringList &names, const QDir &base);

// The bytes of the listing file at `path`; false, and why, when it cannot
// be read (a folder of listingFiles() among them).
bool readListingFile(const QString &path, QByteArray *bytes, QString *why);

enum class ImportOutcome {
    Recorded,     // its floats are in the store (`report` says what was new)
    NoPass,       // nothing in it is an Argos pass
    NotText,      // no pass, and binary data: a file given by mistake
    DecodeFailed, // the decoders could not run: `error` says why
    RecordFailed, // the store refused a write: `error` says why; what `report` lists was written
};

// Decodes `listing` as `typeName` ("APEX V1"...; "" for decodeAuto) and
// records its floats; a first write that fails is made once more on the
// store connected anew.
ImportOutcome importListing(Store &store, const DecoderKit &kit, const QByteArray &listing, const QString &typeName,
                            RecordReport *report, QString *error);

} // namespace history
