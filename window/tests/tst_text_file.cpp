#include "text_file.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Real files in a temporary folder, of every kind an operator may hand over.
class TestTextFile : public QObject
{
    Q_OBJECT
private slots:
    void readsText_data();
    void readsText();
    void saysWhyAFileIsNotRead_data();
    void saysWhyAFileIsNotRead();
    void anUnreadableFile();

private:
    QTemporaryDir dir_;
};

namespace {

QString write(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

} // namespace

void TestTextFile::readsText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("ASCII listing") << QByteArray("18862 2 31\r\n 2026-01-02 03:04:05 1 9A\n")
                                   << "18862 2 31\r\n 2026-01-02 03:04:05 1 9A\n";
    QTest::newRow("UTF-8") << QByteArray("Ålesund \xc3\xa9t\xc3\xa9\n") << QString::fromUtf8("Ålesund été\n");
    QTest::newRow("UTF-8 with a byte order mark") << QByteArray("\xef\xbb\xbfid;rawData\n") << "id;rawData\n";
    QTest::newRow("Latin-1") << QByteArray("caf\xe9 \xb0" "C\n") << QString::fromUtf8("café °C\n");
    QTest::newRow("UTF-16 with a byte order mark") << QByteArray("\xff\xfeO\0K\0\n\0", 8) << "OK\n";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("exactly at the limit") << QByteArray(64, 'x') << QString(64, u'x');
}

void TestTextFile::readsText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);

    const QString path = write(dir_, QStringLiteral("listing.txt"), bytes);
    QVERIFY(!path.isEmpty());
    const TextFile file = readTextFile(path, 64);
    QVERIFY2(file.ok(), qPrintable(file.error));
    QCOMPARE(file.text, text);
}

void TestTextFile::saysWhyAFileIsNotRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");

    QTest::newRow("binary") << "binary" << "it is not a text file (it holds binary data).";
    QTest::newRow("too large") << "too large" << "it holds 65 bytes, more than the 64 bytes that Tolvane reads.";
    QTest::newRow("missing") << "missing" << "there is no such file.";
    QTest::newRow("folder") << "folder" << "it is a folder, not a file.";
    // Opening a FIFO would wait for a writer for good.
    QTest::newRow("FIFO") << "fifo" << "it is not a regular file.";
}

void TestTextFile::saysWhyAFileIsNotRead()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);

    const QString path = dir_.filePath(kind + QStringLiteral(".txt"));
    if (kind == u"binary")
        QVERIFY(!write(dir_, kind + ".txt", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)).isEmpty());
    else if (kind == u"too large")
        QVERIFY(!write(dir_, kind + ".txt", QByteArray(65, 'x')).isEmpty());
    else if (kind == u"folder")
        QVERIFY(QDir(dir_.path()).mkdir(kind + ".txt"));
    else if (kind == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    const TextFile file = readTextFile(path, 64);
    QVERIFY(!file.ok());
    QCOMPARE(file.error, QStringLiteral("Could not read %1: %2").arg(path, why));
    QCOMPARE(file.text, QString());
}

void TestTextFile::anUnreadableFile()
{
    // Root may open any file, but no one may read the start of this one.
    const QString path = ::geteuid() == 0 ? QStringLiteral("/proc/self/mem") : write(dir_, QStringLiteral("locked.txt"), "18862\n");
    if (::geteuid() != 0)
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    const TextFile file = readTextFile(path);
    QVERIFY(!file.ok());
    QVERIFY2(file.error.startsWith(QStringLiteral("Could not read %1: ").arg(path)), qPrintable(file.error));
    QVERIFY2(file.error.size() > path.size() + 20, qPrintable(file.error)); // a reason follows
}

QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_text_file.moc"
