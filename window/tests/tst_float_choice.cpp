#include "float_choice.h"

#include <QtTest>

// The panels as a run of three floats fills them, in the decoders' layout.
class TestFloatChoice : public QObject
{
    Q_OBJECT
private slots:
    void floatsOfARun();
    void floatsOfRunsWithoutProperties();
    void whoseLinesTheCursorIsOn_data();
    void whoseLinesTheCursorIsOn();
};

namespace {

const QString status = QStringLiteral("Argos ID                       : 40000\n"
                                      "Float type                     : APEX V1\n"
                                      "Float ID                       : 100\n"
                                      "Profile number                 : 0\n"
                                      "Service Argos ID               : 40000\n"
                                      "Argos ID                       : 60001\n"
                                      "Float type                     : PROVOR SBE STANDARD\n"
                                      "Service Argos ID               : 60001\n"
                                      "Argos ID                       : 18862\n"
                                      "Float type                     : APEX V2\n"
                                      "Float ID                       : 4321\n"
                                      "Service Argos ID               : 18862\n");

const QString positions = QStringLiteral("Argos ID 40000\n"
                                         "2009-10-31 14:40:00  -60.000   20.000  1\n"
                                         "2009-10-31 15:20:00  -60.000   20.000  2\n"
                                         "Argos ID 60001\n"
                                         "2009-10-31 14:40:00  -61.000   21.000  1\n"
                                         "Argos ID 18862\n");

} // namespace

void TestFloatChoice::floatsOfARun()
{
    const QList<DecodedFloat> floats = decodedFloats(status);
    const QList<DecodedFloat> expected{{"40000", "100", "APEX V1"}, {"60001", "", "PROVOR SBE STANDARD"},
                                       {"18862", "4321", "APEX V2"}};
    QCOMPARE(floats, expected);
    QCOMPARE(floatDescription(floats[0]), QStringLiteral("Float 40000 (APEX V1, float 100)"));
    QCOMPARE(floatDescription(floats[1]), QStringLiteral("Float 60001 (PROVOR SBE STANDARD)"));
    QCOMPARE(floatDescription({"5", "", ""}), QStringLiteral("Float 5"));

    // As the panel holds it after a copy from Windows, the same.
    QString crlf = status;
    crlf.replace(u'\n', QStringLiteral("\r\n"));
    QCOMPARE(decodedFloats(crlf), expected);
}

void TestFloatChoice::floatsOfRunsWithoutProperties()
{
    // A float is one whose files the run wrote: only the ID lines count, each once.
    QCOMPARE(decodedFloats(QStringLiteral("Service Argos ID               : 7\n"
                                          "Service Argos ID               : 8\n"
                                          "Service Argos ID               : 7\n")),
             (QList<DecodedFloat>{{"7", "", ""}, {"8", "", ""}}));
    QCOMPARE(decodedFloats(QStringLiteral("Argos ID                       : 40000\nFloat ID : 1\n")), QList<DecodedFloat>());
    QCOMPARE(decodedFloats(QString()), QList<DecodedFloat>());
}

void TestFloatChoice::whoseLinesTheCursorIsOn_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("argosId"); // "-" for none

    QTest::newRow("positions: the ID line") << positions << 0 << "40000";
    QTest::newRow("positions: a fix after it") << positions << 2 << "40000";
    QTest::newRow("positions: the next float's fix") << positions << 4 << "60001";
    QTest::newRow("positions: the last line") << positions << 5 << "18862";
    QTest::newRow("positions: past the end") << positions << 99 << "18862";
    QTest::newRow("status: a property") << status << 3 << "40000";
    QTest::newRow("status: its own service line") << status << 4 << "40000";
    QTest::newRow("status: the next float's type") << status << 6 << "60001";
    QTest::newRow("lines before any float") << "Msg Received Good\nArgos ID 7\n" << 0 << "-";
    QTest::newRow("empty panel") << "" << 0 << "-";
}

void TestFloatChoice::whoseLinesTheCursorIsOn()
{
    QFETCH(QString, panel);
    QFETCH(int, line);
    QFETCH(QString, argosId);

    QCOMPARE(argosIdAtLine(panel, line).value_or(QStringLiteral("-")), argosId);
}

QTEST_APPLESS_MAIN(TestFloatChoice)
#include "tst_float_choice.moc"
