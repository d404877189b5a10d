/*
 * Checks which shared objects openFirst accepts as the network module. Paths that lead to nothing,
 * to plain text, to a library without the entry function or to a module of another version must
 * yield no module and a problem text that says why. Given such a path followed by the real module,
 * it has to move on and open the second.
 */
#include "net/NetworkModule.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace halvane;

class NetworkModuleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusesWhatIsNotThisBuildsModule_data();
    void refusesWhatIsNotThisBuildsModule();
    void opensTheFirstThatIs();
};

void NetworkModuleTest::refusesWhatIsNotThisBuildsModule_data()
{
    // Relative names are placed in the test's temporary folder; the problem is a part of the
    // expected text, not the whole.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("problem");
    QTest::newRow("missing") << QStringLiteral("missing.so") << QStringLiteral("was not found in");
    QTest::newRow("not a shared object") << QStringLiteral("text.so") << QStringLiteral("invalid ELF header");
    QTest::newRow("no entry") << QStringLiteral(FOREIGN_WITHOUT_ENTRY)
                              << QStringLiteral("is not Halvane's network module");
    QTest::newRow("another version") << QStringLiteral(FOREIGN_OTHER_VERSION)
                                     << QStringLiteral(
                                            "is of version 0.0.0-foreign, the program of version " HALVANE_VERSION);
}

void NetworkModuleTest::refusesWhatIsNotThisBuildsModule()
{
    QFETCH(QString, path);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile text(dir.filePath(QStringLiteral("text.so")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    // The file is longer than an ELF header, so the loader gets as far as checking its content; a
    // very short file would be refused for its size, with another text.
    text.write(QByteArray(4096, 'x'));
    text.close();
    if (!path.startsWith(u'/'))
        path = dir.filePath(path);

    // With a single candidate, the problem text can only be about that one.
    const NetworkModule::Loaded loaded = NetworkModule::openFirst({path});
    QVERIFY(!loaded.module);
    QVERIFY2(loaded.problem.startsWith(QStringLiteral("The network component could not be loaded: ")),
             qPrintable(loaded.problem));
    QVERIFY2(loaded.problem.contains(problem), qPrintable(loaded.problem));
}

void NetworkModuleTest::opensTheFirstThatIs()
{
    // The foreign module comes first, so success shows that a refusal does not end the search.
    const NetworkModule::Loaded loaded =
        NetworkModule::openFirst({QStringLiteral(FOREIGN_OTHER_VERSION), QStringLiteral(NETWORK_MODULE)});
    QVERIFY2(loaded.module, qPrintable(loaded.problem));
    QCOMPARE(QString::fromLatin1(loaded.module->version), QStringLiteral(HALVANE_VERSION));
    // The program's own search finds the same one, beside the test program.
    QCOMPARE(NetworkModule::loadNow().module, loaded.module);
}

QTEST_GUILESS_MAIN(NetworkModuleTest)
#include "NetworkModuleTest.moc"
