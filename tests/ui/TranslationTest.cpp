/*
 * Checks that installing a translation catalogue changes the texts the user sees, and that English
 * remains where no catalogue or no entry exists. Each case installs translators on the application
 * object, then builds a new login view or error and compares its text. The installed translators
 * are state shared by the whole process, so cleanup() takes them away after each case. The
 * catalogues come from a directory named in the environment.
 */
#include "api/NetworkPathMonitor.h"
#include "auth/CognitoAuthError.h"
#include "auth/CognitoWebAuthCoordinator.h"
#include "platform/Translations.h"
#include "session/SessionStore.h"
#include "ui/LoginView.h"
#include "ui/UiStyle.h"

#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

using namespace halvane;
using namespace halvane::test;

class TranslationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the cases, so each session built later sees the empty resources directory.
    void initTestCase() { qputenv("HALVANE_RESOURCES_DIR", m_emptyResources.path().toUtf8()); }
    void cleanup()
    {
        // Each case starts in English.
        for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            // Finds the translators as children of the application object, so one with another
            // parent would stay installed and leak into the next case. Each is removed before it's
            // deleted.
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }

    void aLanguageWithoutCatalogueStaysEnglish();
    void aLoadedLanguageChangesTheScreenAndTheErrors();

private:
    // Yields an empty string when the variable is not set, so the tests need a runner that
    // provides it.
    static QString fixtureDirectory() { return qEnvironmentVariable("HALVANE_TEST_TRANSLATIONS"); }
    // Builds a whole login view with test doubles and reads its button. A new view per call
    // matters: its texts are looked up while it's built, with the translators installed at that
    // moment. The view is declared last and so destroyed first, before the objects it points to.
    static QString signInButtonText()
    {
        const MemoryKeychain keychain;
        SessionStore session(keychain.store());
        NetworkPathMonitor network{std::make_unique<FeedablePathSource>(std::make_shared<FeedablePathSource::State>())};
        CognitoWebAuthCoordinator cognito{{.browser = std::make_shared<RecordingBrowser>(),
                                           .sheets = std::make_shared<ScriptedSignInSheetFactory>(),
                                           .keychain = keychain.store()}};
        LoginView view({&session, &network, &cognito});
        return UiStyle::withoutMnemonic(view.findChild<QPushButton*>(QStringLiteral("signInButton"))->text());
    }

    QTemporaryDir m_emptyResources;
};

void TranslationTest::aLanguageWithoutCatalogueStaysEnglish()
{
    const QString loaded =
        Translations::install(*QCoreApplication::instance(), QLocale(QLocale::Icelandic), {fixtureDirectory()});
    // An empty result is how install() says that it found no catalogue for the language.
    QVERIFY(loaded.isEmpty());
    QCOMPARE(signInButtonText(), QStringLiteral("Sign in with Cognito (Hosted UI)"));
}

void TranslationTest::aLoadedLanguageChangesTheScreenAndTheErrors()
{
    // The user's languages in order of preference: the first with a
    // catalogue wins.
    const QLocale austrianGerman(QLocale::German, QLocale::Austria);
    const QString loaded = Translations::install(*QCoreApplication::instance(), austrianGerman,
                                                 {QStringLiteral("/nonexistent"), fixtureDirectory()});
    // The wanted locale is Austrian German, but the file found is the plain "de" one. The
    // directory that doesn't exist comes first in the list and must be passed over without ending
    // the search.
    QCOMPARE(loaded, QDir(fixtureDirectory()).filePath(QStringLiteral("halvane-desktop_de.qm")));

    QCOMPARE(signInButtonText(), QStringLiteral("Mit Cognito anmelden (Hosted UI)"));
    // The error text is asked for after the install, which shows that it's translated when read
    // and not fixed at program start.
    QCOMPARE(CognitoAuthError(CognitoAuthError::Case::sessionFailedToStart).errorDescription(),
             QStringLiteral("Der Browser für die Anmeldung konnte nicht gestartet werden."));
    // A text the catalogue does not cover stays in English.
    QCOMPARE(CognitoAuthError(CognitoAuthError::Case::userCancelled).errorDescription(),
             QStringLiteral("Sign-in was cancelled."));
    // Qt's own catalogue came with it: the toolkit's standard buttons.
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
}

QTEST_MAIN(TranslationTest)
#include "TranslationTest.moc"
