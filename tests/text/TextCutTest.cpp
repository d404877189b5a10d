#include "common/TextCut.h"

#include <QRandomGenerator>
#include <QTest>

using namespace halvane;

namespace {

const QString family =
    QStringLiteral(u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");   // 👨‍👩‍👧‍👦
const QString firefighter = QStringLiteral(u"\U0001F9D1\U0001F3FD\u200D\U0001F692"); // 🧑🏽‍🚒
const QString wave = QStringLiteral(u"\U0001F44B\U0001F3FD");                        // 👋🏽
const QString france = QStringLiteral(u"\U0001F1EB\U0001F1F7");
const QString germany = QStringLiteral(u"\U0001F1E9\U0001F1EA");
const QString japan = QStringLiteral(u"\U0001F1EF\U0001F1F5");
const QString eAcute = QStringLiteral(u"e\u0301");
const QString stacked = QStringLiteral(u"a\u0301\u0323\u0308"); // three marks on one base
const QString hangul = QStringLiteral(u"\u1112\u1161\u11AB");   // 한 as jamo L V T
const QString crlf = QStringLiteral(u"\r\n");

} // namespace

class TextCutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cut_data();
    void cut();
    void agreesWithHowTheTextWasBuilt();
    void longTextKeepsOnlyTheHead();
};

void TextCutTest::cut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");

    const QString ascii2000 = QString(2000, u'x');
    QTest::newRow("empty") << QString() << 5 << QString();
    QTest::newRow("count zero") << QStringLiteral("abc") << 0 << QString();
    QTest::newRow("count negative") << QStringLiteral("abc") << -1 << QString();
    QTest::newRow("shorter shown whole") << QStringLiteral("abc") << 2000 << QStringLiteral("abc");
    QTest::newRow("exactly N") << ascii2000 << 2000 << ascii2000;
    QTest::newRow("N+1 cut to N") << ascii2000 + u'y' << 2000 << ascii2000;
    QTest::newRow("N+1 with emoji last") << ascii2000 + wave << 2000 << ascii2000;
    QTest::newRow("N emoji exactly") << wave.repeated(2000) << 2000 << wave.repeated(2000);
    QTest::newRow("N+1 emoji") << wave.repeated(2001) << 2000 << wave.repeated(2000);

    QTest::newRow("ZWJ family is one") << QStringLiteral("ab") + family + QStringLiteral("cd") << 3
                                       << QStringLiteral("ab") + family;
    QTest::newRow("ZWJ with skin tone is one")
        << firefighter + firefighter + QStringLiteral("z") << 2 << firefighter + firefighter;
    QTest::newRow("flags not split") << france + germany + japan << 2 << france + germany;
    // Indicators pair from the start of the run: FR, DD, E.
    QTest::newRow("odd regional indicator")
        << france + QStringLiteral(u"\U0001F1E9") + germany << 2 << france + QStringLiteral(u"\U0001F1E9\U0001F1E9");
    QTest::newRow("skin tone kept with its hand")
        << QStringLiteral("hi") + wave + QStringLiteral("!") << 3 << QStringLiteral("hi") + wave;
    QTest::newRow("combining mark at the boundary")
        << QStringLiteral("caf") + eAcute + QStringLiteral("s") << 4 << QStringLiteral("caf") + eAcute;
    QTest::newRow("stacked marks at the boundary")
        << QStringLiteral("x") + stacked + stacked << 2 << QStringLiteral("x") + stacked;
    QTest::newRow("hangul jamo") << hangul + hangul << 1 << hangul;
    const QString hindi = QStringLiteral(u"\u0915\u094D\u0937");
    QTest::newRow("emoji beside Devanagari") << wave + hindi + wave << 2 << wave + hindi;
    QTest::newRow("CRLF beside Devanagari") << crlf + hindi << 1 << crlf;
    QTest::newRow("CRLF is one") << QStringLiteral("a") + crlf + QStringLiteral("b") << 2 << QStringLiteral("a") + crlf;

    // A cluster far longer than the first window looked at.
    const QString longCluster = QStringLiteral("a") + QString(300, QChar(0x0301));
    QTest::newRow("cluster longer than the window") << longCluster + QStringLiteral("b") << 1 << longCluster;

    // 19 units of one cluster, then a skin tone (a surrogate pair) that still
    // belongs to it: the first window ends between the pair's halves.
    const QString thumbs = QStringLiteral(u"\U0001F44D") + QString(17, QChar(0x0301)) + QStringLiteral(u"\U0001F3FD");
    QTest::newRow("window ends inside a surrogate pair") << thumbs + QStringLiteral("x") << 1 << thumbs;
    // Cutting 2 looks at 24 units first; the flag's second indicator starts at 23.
    const QString marked = QStringLiteral("a") + QString(20, QChar(0x0301));
    QTest::newRow("window ends inside a flag") << marked + france + QStringLiteral("x") << 2 << marked + france;
}

void TextCutTest::cut()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(QString, expected);
    QCOMPARE(firstCharacters(text, count), expected);
}

// Texts built from clusters that must not merge with their neighbours, cut
// at every count: the cut is known from the building. Devanagari in the same
// text is what makes Qt 6.4's own finder split emoji and CRLF.
void TextCutTest::agreesWithHowTheTextWasBuilt()
{
    // Each starts with a character that begins a cluster whatever precedes it
    // (no mark, no joiner, no lone regional indicator), so no two merge.
    const QStringList pool = {QStringLiteral("a"),
                              QStringLiteral(" "),
                              eAcute,
                              stacked,
                              family,
                              firefighter,
                              wave,
                              france,
                              germany,
                              hangul,
                              crlf,
                              QStringLiteral(u"\u0915\u094D\u0937"),
                              QStringLiteral("a") + QString(40, QChar(0x0301)),
                              QStringLiteral(u"\U0001F44D") + QString(17, QChar(0x0301)) + wave.mid(2)};
    QRandomGenerator random(20240611);
    for (int round = 0; round < 60; ++round) {
        QString text;
        QList<qsizetype> ends{0};
        const int clusters = random.bounded(1, 80);
        for (int i = 0; i < clusters; ++i) {
            text += pool.at(random.bounded(qsizetype(pool.size())));
            ends.append(text.size());
        }
        for (qsizetype count = 0; count <= ends.size() + 1; ++count) {
            const QString got = firstCharacters(text, count);
            const QString want = text.left(ends.value(count, text.size()));
            if (got != want) {
                QString units;
                for (QChar c : text)
                    units += QString::number(c.unicode(), 16) + u' ';
                QFAIL(qPrintable(QStringLiteral("round %1, count %2: got %3 units, want %4; text: %5")
                                     .arg(round)
                                     .arg(count)
                                     .arg(got.size())
                                     .arg(want.size())
                                     .arg(units)));
            }
        }
    }
}

void TextCutTest::longTextKeepsOnlyTheHead()
{
    const QString head = family + QString(1999, u'x');
    const QString text = head + QString(20 * 1024 * 1024, u'y');
    const QString cut = firstCharacters(text, 2000);
    QCOMPARE(cut.size(), head.size());
    QVERIFY(cut == head);
}

QTEST_GUILESS_MAIN(TextCutTest)
#include "TextCutTest.moc"
