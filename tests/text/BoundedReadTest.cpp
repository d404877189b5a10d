/*
 * Checks that readAtMost returns a device's content up to one byte beyond the limit, so a result
 * longer than the limit tells its caller that the input was too long. The rows give size, limit
 * and expected length; the test fills a buffer of that size, reads it once and compares length and
 * bytes.
 */
#include "common/BoundedRead.h"

#include <QBuffer>
#include <QTest>

using namespace halvane;

class BoundedReadTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTheRestUpToOnePastTheLimit_data();
    void readsTheRestUpToOnePastTheLimit();
};

void BoundedReadTest::readsTheRestUpToOnePastTheLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("expected");
    // The large rows add 7 so that the limit is no multiple of 65536: 3 * 65536 + 7 = 196615, and
    // one past it is 196616.
    constexpr qint64 piece = 64 * 1024;
    QTest::newRow("empty") << qint64(0) << qint64(10) << qint64(0);
    QTest::newRow("under the limit") << qint64(5) << qint64(10) << qint64(5);
    QTest::newRow("at the limit") << qint64(10) << qint64(10) << qint64(10);
    QTest::newRow("past the limit") << qint64(11) << qint64(10) << qint64(11);
    QTest::newRow("far past the limit") << 3 * piece << qint64(10) << qint64(11);
    QTest::newRow("several pieces, at the limit") << 3 * piece + 7 << 3 * piece + 7 << 3 * piece + 7;
    QTest::newRow("several pieces, past the limit") << 5 * piece << 3 * piece + 7 << 3 * piece + 8;
}

void BoundedReadTest::readsTheRestUpToOnePastTheLimit()
{
    QFETCH(qint64, size);
    QFETCH(qint64, limit);
    QFETCH(qint64, expected);
    QByteArray content(size, Qt::Uninitialized);
    // 65536 % 26 is 16, so a 64 KiB block dropped or read twice would shift the alphabet and fail
    // the comparison of bytes.
    for (qint64 i = 0; i < size; ++i)
        content[i] = char('a' + i % 26);
    QBuffer device(&content);
    QVERIFY(device.open(QIODevice::ReadOnly));
    const QByteArray read = readAtMost(device, limit);
    QCOMPARE(read.size(), expected);
    QCOMPARE(read, content.left(expected));
}

QTEST_GUILESS_MAIN(BoundedReadTest)
#include "BoundedReadTest.moc"
