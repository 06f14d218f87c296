#pragma once

// The bundled decoders run as child processes in a private temporary
// directory, for the command line and for the store's decoding again of a
// surfacing: never in the window's working directory.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace history {

struct DecodeOutput
{
    QString error;           // "" when the decoder ran and left its summary
    QByteArray summary;      // summary.txt
    QList<QByteArray> jsons; // each float's <Argos ID>.json, in the summary's order
};

class DecoderKit
{
public:
    // `directory` holds the decoder scripts; "" finds them (see locate()).
    explicit DecoderKit(QString directory = QString());

    // TOLVANE_DECODERS_DIR, else the decoders beside an installed or built
    // program, else the current directory, where the launcher links them.
    static QString locate();

    QString directory() const { return dir_; }

    // The float type names the decoders write: "APEX V1", "APEX V2", "PROVOR SBE STANDARD".
    static QStringList typeNames();
    // "APEX1" / "APEX2" / "PROVORSBES" or a type name -> the type name, "" if none.
    static QString typeNameOf(const QString &word);

    DecodeOutput decode(const QByteArray &listing, const QString &typeName) const;
    // The same for several types at once, each in its own directory.
    QList<DecodeOutput> decodeAll(const QByteArray &listing, const QStringList &typeNames) const;
    // Several listings at once, each with its type.
    QList<DecodeOutput> decodeMany(const QList<QPair<QByteArray, QString>> &runs) const;

private:
    QString dir_;
};

// The Argos IDs of a summary, in order ("Service Argos ID" sections).
QStringList summaryArgosIds(const QByteArray &summary);

} // namespace history
