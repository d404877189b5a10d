// Strict UTF-8 checked in pieces must say what a strict decoder says of the
// whole, wherever the pieces are cut; the start of a text kept as UTF-8 must
// be the start the whole decoded text gives.
#include "common/Utf8Text.h"
#include "common/TextCut.h"
#include "common/Utf8Validator.h"

#include <QStringDecoder>
#include <QTest>

using namespace halvane;

namespace {

// The reference: Qt's stateless decoder over the whole, as the answer was
// decoded before it was checked in pieces.
std::optional<QString> strictlyDecoded(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end an error at once; a stateful decoder would
    // wait for more bytes and report none.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // The error flag is only meaningful after decode. An empty optional means invalid bytes, while
    // valid empty input gives an empty string.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Feeds the bytes to one validator piece by piece. The cuts must ascend and lie within the bytes;
// the end is added here, so 5 bytes with the cut 2 become the pieces [0, 2) and [2, 5), and no
// cuts at all give one whole piece.
Utf8Validator validated(const QByteArray& bytes, QList<qsizetype> cuts)
{
    Utf8Validator validator;
    qsizetype from = 0;
    cuts.append(bytes.size());
    for (const qsizetype cut : std::as_const(cuts)) {
        validator.append(QByteArrayView(bytes).sliced(from, cut - from));
        from = cut;
    }
    return validator;
}

} // namespace

class Utf8TextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyCutGivesTheWholeVerdict_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("ascii") << QByteArray(R"({"status":"ok","items":[1,2,3]})");
        QTest::newRow("two, three and four bytes") << QByteArray("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x92 end");
        // The lowest and highest characters of each encoded length, and the two neighbours of the
        // surrogate gap: a range check that is off by one rejects one of these.
        QTest::newRow("edges of the ranges")
            << QByteArray("\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF");
        QTest::newRow("lone continuation byte") << QByteArray("ok \x80 ok");
        QTest::newRow("bad second byte") << QByteArray("\xC3\x28");
        QTest::newRow("overlong two bytes") << QByteArray("\xC0\xAF");
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x9F\xBF");
        QTest::newRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF");
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
        QTest::newRow("F5") << QByteArray("\xF5\x80\x80\x80");
        QTest::newRow("0xFF") << QByteArray("abc\xFF");
        QTest::newRow("cut off at the end") << QByteArray("{\"euro\":\"\xE2\x82");
        QTest::newRow("lead byte at the end") << QByteArray("abcdefgh\xF0");
        // The letter stands where a third byte is due. The ASCII run after it must not let the
        // unfinished sequence be forgotten.
        QTest::newRow("ascii interrupting a sequence") << QByteArray("\xE2\x82xyzxyzxyz");
        QTest::newRow("latin-1") << QByteArray("caf\xE9");
        // A character after every length of ASCII run, so it falls on every
        // place of the words the runs are read in.
        QByteArray runs;
        // Odd lengths are followed by a three-byte character and even ones by a four-byte
        // character, all in one long row.
        for (int length = 0; length <= 33; ++length)
            runs += QByteArray(length, 'a') + (length % 2 ? "\xE2\x82\xAC" : "\xF0\x9F\x9A\x92");
        QTest::newRow("after ASCII runs of every length") << runs;
        QTest::newRow("surrogate after a long ASCII run") << QByteArray(QByteArray(21, 'a') + "\xED\xA0\x80" + "tail");
        QTest::newRow("stray continuation after a long ASCII run") << QByteArray(QByteArray(37, 'a') + "\xBF");
    }

    void everyCutGivesTheWholeVerdict()
    {
        QFETCH(QByteArray, bytes);
        const std::optional<QString> expected = strictlyDecoded(bytes);
        // Whole, byte by byte, and cut in two at every place.
        QList<QList<qsizetype>> ways{{}};
        // For 3 bytes the ways are {}, {1}, {2} and {1, 2}. Input of at most one byte has no inner
        // cut, so it is just checked whole twice.
        QList<qsizetype> everyByte;
        for (qsizetype i = 1; i < bytes.size(); ++i) {
            ways.append(QList<qsizetype>{i});
            everyByte.append(i);
        }
        ways.append(everyByte);
        for (const QList<qsizetype>& cuts : std::as_const(ways)) {
            const Utf8Validator validator = validated(bytes, cuts);
            // isComplete must be false both for a wrong byte and for a sequence still open at the
            // end, as the reference rejects both.
            QCOMPARE(validator.isComplete(), expected.has_value());
            // Lengths are compared for valid input only. They count UTF-16 units, so a four-byte
            // character adds two.
            if (expected)
                QCOMPARE(validator.utf16Length(), expected->size());
        }
    }

    void largeAnswersInSlices_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        // Must equal the step in largeAnswersInSlices, or the characters placed here no longer
        // meet the cuts.
        const qsizetype slice = qsizetype(1) << 20;
        // One byte off, so a four-byte character straddles every slice's end.
        const QByteArray emoji = QByteArray("x") + QByteArray("\xF0\x9F\x9A\x92").repeated(3 * slice / 4);
        // The cut at 1048576 falls inside the character that starts at 1 + 4 * 262143 = 1048573:
        // three bytes before it, one after.
        QTest::newRow("characters across every slice") << emoji << true;
        QByteArray deep = QByteArray("\xC3\xA9").repeated(5 * slice);
        // Replaces the second byte of the last character but one, so the error comes in the last
        // slice, after nine valid ones.
        deep[deep.size() - 3] = '\xFF';
        QTest::newRow("invalid byte near the end of 10 MB") << deep << false;
        QByteArray split = QByteArray(slice - 1, 'a') + QByteArray("\xE2\x82\xAC") + QByteArray(slice, 'b');
        QTest::newRow("three bytes across one slice's end") << split << true;
        // The lead byte is at slice - 1, the last place of the first slice. The byte overwritten
        // here is the continuation that should open the second slice.
        split[slice] = '\x41';
        QTest::newRow("a slice's first byte breaks the sequence") << split << false;
    }

    void largeAnswersInSlices()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QList<qsizetype> cuts;
        for (qsizetype cut = qsizetype(1) << 20; cut < bytes.size(); cut += qsizetype(1) << 20)
            cuts.append(cut);
        const Utf8Validator validator = validated(bytes, cuts);
        QCOMPARE(validator.isComplete(), valid);
        if (valid)
            QCOMPARE(validator.utf16Length(), QString::fromUtf8(bytes).size());
    }

    void startIsTheStartOfTheWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        const QString flags = QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7");
        QTest::newRow("ascii, cut") << QString(9000, u'a') << 8000;
        QTest::newRow("ascii, shorter") << QString(10, u'a') << 2000;
        QTest::newRow("nothing asked") << QStringLiteral("abc") << 0;
        QTest::newRow("empty") << QString() << 5;
        QTest::newRow("families") << family.repeated(2500) << 2000;
        // Each repeat holds two flags, so an odd count ends between them, where four indicators
        // stand in a row and must still pair up from the start.
        QTest::newRow("flags in pairs") << flags.repeated(3000) << 2001;
        // Each repeat is three characters, and 2000 = 3 * 666 + 2, so the cut comes right before a
        // CRLF.
        QTest::newRow("CRLF is one") << QStringLiteral("ab\r\n").repeated(3000) << 2000;
        // One character far longer than the first guess at its bytes.
        QTest::newRow("a long cluster at the cut")
            << (QString(1999, u'a') + u'e' + QString(20000, QChar(0x0301)) + QStringLiteral("zz")) << 2000;
        // The mark belongs to the 2000th letter, so the start has 2001 units: stopping as soon as
        // 2000 letters are seen would lose it.
        QTest::newRow("combining mark right after the cut")
            << (QString(2000, u'a') + QChar(0x0301) + QString(100, u'b')) << 2000;
        QTest::newRow("exactly as long") << QString(2000, QChar(0x00E9)) << 2000;
    }

    void startIsTheStartOfTheWhole()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        const Utf8Text kept(text);
        // size() is the length in UTF-16 units, not in stored bytes: the 2000 accented letters of
        // the last row take 4000 bytes but count 2000.
        QCOMPARE(kept.size(), text.size());
        // The member works on the UTF-8 bytes, the free function on the whole QString, which
        // serves as the reference.
        QCOMPARE(kept.firstCharacters(count), firstCharacters(text, count));
        QCOMPARE(kept.toString(), text);
    }
};

QTEST_GUILESS_MAIN(Utf8TextTest)
#include "Utf8TextTest.moc"
