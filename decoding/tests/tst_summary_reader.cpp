#include "summary_reader.h"

#include <QtTest>

class TestSummaryReader : public QObject
{
    Q_OBJECT
private slots:
    void reads_data();
    void reads();
    void suggestedFloatType_data();
    void suggestedFloatType();
};

namespace {

Summary read(const QString &text)
{
    QString copy = text;
    QTextStream in(&copy, QIODevice::ReadOnly);
    return readSummary(in);
}

const QString id = QString::fromLatin1(argosIdPrefix);

} // namespace

void TestSummaryReader::reads_data()
{
    QTest::addColumn<QString>("text"); // lines joined by "\n"
    QTest::addColumn<QString>("positions");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("argosIds"); // joined by ",", "-" for none

    QTest::newRow("no headers") << "Some text\nMessage counts\n\n" << "" << "" << "" << "-";
    QTest::newRow("all four sections")
        << "Position Information Summary\ntitles\n2009-10-31 17:08:17 -68.570 77.964 2\n\n"
           "Message Counts\ntitles\n1 3 3\n2 1 0\n\n"
           "Float Properties\ntitles\nFloat type : APEX V1\n\n"
           "Service Argos ID\ntitles\n18862\n\n"
        << "2009-10-31 17:08:17 -68.570 77.964 2\n" << "1 3 3\n2 1 0\n"
        << "Float type : APEX V1\n" + id + "18862\n" << "18862";
    QTest::newRow("wrong case and trailing blank are not headers")
        << "message counts\nx\nbody\n\nMessage Counts \nx\nbody\n\n" << "" << "" << "" << "-";
    QTest::newRow("header inside a body is body text")
        << "Message Counts\nx\nFloat Properties\nProp\n\n" << "" << "Float Properties\nProp\n" << "" << "-";
    QTest::newRow("dropped line is dropped even when it is a header")
        << "Message Counts\nFloat Properties\nbody\n\n" << "" << "body\n" << "" << "-";
    QTest::newRow("header and two empty lines make an empty section")
        << "Position Information Summary\n\n\nMessage Counts\nx\ncounted\n\n" << "" << "counted\n" << "" << "-";
    QTest::newRow("two ID lines: both shown and found, in order")
        << "Service Argos ID\nx\n111\n222\n\n" << "" << "" << id + "111\n" + id + "222\n" << "111,222";
    QTest::newRow("float status in file order")
        << "Service Argos ID\nx\n111\n\nFloat Properties\nx\nA : 1\n\nService Argos ID\nx\n222\n\n"
        << "" << "" << id + "111\nA : 1\n" + id + "222\n" << "111,222";
    QTest::newRow("a repeated section shows twice")
        << "Message Counts\nx\nfirst\n\nnoise\nMessage Counts\nx\nsecond\n\n" << "" << "first\nsecond\n" << "" << "-";
    QTest::newRow("a line of blanks is a body line")
        << "Message Counts\nx\n   \nafter\n\n" << "" << "   \nafter\n" << "" << "-";
    QTest::newRow("end of text ends a section") << "Message Counts\nx\nlast" << "" << "last\n" << "" << "-";
    QTest::newRow("header on the last line") << "Message Counts" << "" << "" << "" << "-";
    QTest::newRow("header on the second last line") << "Service Argos ID\ntitles\n" << "" << "" << "" << "-";
    QTest::newRow("empty ID line ends the section at once")
        << "Service Argos ID\nx\n\n999\n" << "" << "" << "" << "-";
    QTest::newRow("non-ASCII body") << "Float Properties\nx\nTempérature : 16.038 °C\n\n"
                                    << "" << "" << "Température : 16.038 °C\n" << "-";
}

void TestSummaryReader::reads()
{
    QFETCH(QString, text);
    QFETCH(QString, positions);
    QFETCH(QString, counts);
    QFETCH(QString, status);
    QFETCH(QString, argosIds);

    Summary expected{positions, counts, status, {}};
    if (argosIds != u"-")
        expected.argosIds = argosIds.split(u',');

    // Decoders may write either line break; both must read the same.
    for (const QString &breakText : {QStringLiteral("\n"), QStringLiteral("\r\n")}) {
        QString withBreaks = text;
        withBreaks.replace(u'\n', breakText);
        const Summary got = read(withBreaks);
        QCOMPARE(got.positions, expected.positions);
        QCOMPARE(got.messageCounts, expected.messageCounts);
        QCOMPARE(got.floatStatus, expected.floatStatus);
        QCOMPARE(got.argosIds, expected.argosIds);
    }
}

void TestSummaryReader::suggestedFloatType_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("suggested"); // "-" for none

    const QString counts = QStringLiteral("Message Counts\nx\nThese look like APEX V1 messages: ...\n\n");
    QTest::newRow("none") << counts << "-";
    QTest::newRow("before the first section") << "Suggested float type: APEX V1\n" + counts << "APEX V1";
    QTest::newRow("trailing blanks") << "Suggested float type: PROVOR SBE STANDARD  \n" + counts
                                     << "PROVOR SBE STANDARD";
    QTest::newRow("inside a section it is body text")
        << "Message Counts\nx\nSuggested float type: APEX V2\n\n" << "-";
    QTest::newRow("other letter case") << "suggested float type: APEX V1\n" + counts << "-";
}

void TestSummaryReader::suggestedFloatType()
{
    QFETCH(QString, text);
    QFETCH(QString, suggested);

    const Summary summary = read(text);
    QCOMPARE(summary.suggestedFloatType.value_or(QStringLiteral("-")), suggested);
    QCOMPARE(summary.messageCounts.contains(u"Suggested float type"), text.contains(u"\nSuggested float type"));
}

QTEST_APPLESS_MAIN(TestSummaryReader)
#include "tst_summary_reader.moc"
