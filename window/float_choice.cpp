#include "float_choice.h"

#include <QRegularExpression>

namespace {

// "Argos ID 18862" heads a float's position fixes and counts; the
// properties and the status panel pad the name to a column, then ": ".
const QRegularExpression &argosIdLine()
{
    static const QRegularExpression pattern(QStringLiteral("^(Service )?Argos ID(?: *: | )(.*)$"));
    return pattern;
}

const QRegularExpression &propertyLine()
{
    static const QRegularExpression pattern(QStringLiteral("^(Float type|Float ID) *: (.*)$"));
    return pattern;
}

} // namespace

QList<DecodedFloat> decodedFloats(const QString &floatStatus)
{
    QList<DecodedFloat> floats;
    QList<DecodedFloat> properties;
    DecodedFloat *current = nullptr;
    for (QStringView line : QStringView(floatStatus).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (const auto id = argosIdLine().match(line); id.hasMatch()) {
            const QString argosId = id.captured(2);
            if (id.hasCaptured(1)) {
                if (std::none_of(floats.begin(), floats.end(), [&](const DecodedFloat &f) { return f.argosId == argosId; }))
                    floats.append({argosId, {}, {}});
                current = nullptr;
            } else {
                properties.append({argosId, {}, {}});
                current = &properties.last();
            }
        } else if (const auto property = propertyLine().match(line); current && property.hasMatch()) {
            (property.capturedView(1) == u"Float ID" ? current->floatId : current->floatType) = property.captured(2).trimmed();
        }
    }
    for (DecodedFloat &decoded : floats) {
        for (const DecodedFloat &known : std::as_const(properties)) {
            if (known.argosId == decoded.argosId) {
                decoded.floatId = known.floatId;
                decoded.floatType = known.floatType;
            }
        }
    }
    return floats;
}

QString floatName(const DecodedFloat &decoded)
{
    QStringList details;
    if (!decoded.floatType.isEmpty())
        details << decoded.floatType;
    if (!decoded.floatId.isEmpty())
        details << QStringLiteral("float ") + decoded.floatId;
    if (details.isEmpty())
        return decoded.argosId;
    return decoded.argosId + QStringLiteral(" (") + details.join(QStringLiteral(", ")) + u')';
}

QString floatDescription(const DecodedFloat &decoded)
{
    return QStringLiteral("Float ") + floatName(decoded);
}

std::optional<QString> argosIdOfLine(QStringView line)
{
    if (line.endsWith(u'\r'))
        line.chop(1);
    if (const auto id = argosIdLine().match(line); id.hasMatch())
        return id.captured(2);
    return std::nullopt;
}

std::optional<QString> argosIdAtLine(const QString &panelText, int line)
{
    const QList<QStringView> lines = QStringView(panelText).split(u'\n');
    for (int i = std::min(line, int(lines.size()) - 1); i >= 0; --i)
        if (auto id = argosIdOfLine(lines[i]))
            return id;
    return std::nullopt;
}
