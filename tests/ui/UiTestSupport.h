#pragma once

// Seams for the screen and application tests: a network path source the
// test feeds, a scripted sign-in sheet, a recording browser
// launcher, and the configuration set through the process environment.

#include "keyring/CredentialBackend.h"
#include "keyring/InMemoryCredentialBackend.h"
#include "platform/BrowserLauncher.h"
#include "platform/NetworkPathSource.h"
#include "platform/SignInSheet.h"

#include <QList>
#include <QMutex>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

namespace halvane::test {

// Statuses are fed by the test; the handler runs on the caller's thread,
// which the monitor treats like any other source thread.
class FeedablePathSource final : public NetworkPathSource {
public:
    struct State {
        QMutex mutex;
        Handler handler;
        int starts = 0;
    };

    explicit FeedablePathSource(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }
    void start(Handler handler) override
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->handler = std::move(handler);
        ++m_state->starts;
    }
    void cancel() override
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->handler = nullptr;
    }
    static void feed(State& state, NetworkPathStatus status)
    {
        Handler handler;
        {
            QMutexLocker lock(&state.mutex);
            handler = state.handler;
        }
        if (handler)
            handler(status);
    }

private:
    std::shared_ptr<State> m_state;
};

// How a scripted sheet ends, decided from the authorize URL it was opened with.
struct SheetOutcome {
    std::optional<QUrl> callbackURL;
    std::exception_ptr error;
    bool stall = false; // never completes until the test calls complete()

    static SheetOutcome completing(QUrl url)
    {
        SheetOutcome outcome;
        outcome.callbackURL = std::move(url);
        return outcome;
    }
    static SheetOutcome failing(std::exception_ptr error)
    {
        SheetOutcome outcome;
        outcome.error = std::move(error);
        return outcome;
    }
    static SheetOutcome stalled()
    {
        SheetOutcome outcome;
        outcome.stall = true;
        return outcome;
    }
};

class ScriptedSignInSheetFactory final : public SignInSheetFactory {
public:
    using Script = std::function<SheetOutcome(const QUrl& authorizeURL)>;

    void setScript(Script script) { m_script = std::move(script); }
    QList<QUrl> openedURLs() const { return m_opened; }

    // Ends a stalled sheet.
    void complete(std::optional<QUrl> url, std::exception_ptr error)
    {
        if (auto completion = std::exchange(m_stalled, nullptr))
            completion(std::move(url), std::move(error));
    }
    bool hasStalledSheet() const { return bool(m_stalled); }

    std::unique_ptr<SignInSheet> create(const QUrl& url, const QString&, SignInSheetCompletion completion) override
    {
        m_opened.append(url);
        return std::make_unique<Session>(this, url, std::move(completion));
    }

    // The callback the hosted page would send for a successful login.
    static QUrl successCallback(const QUrl& authorizeURL, const QString& code = QStringLiteral("test-code"))
    {
        const QUrlQuery query(authorizeURL);
        QUrl callback(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        QUrlQuery answer;
        answer.addQueryItem(QStringLiteral("code"), code);
        answer.addQueryItem(QStringLiteral("state"), query.queryItemValue(QStringLiteral("state")));
        callback.setQuery(answer);
        return callback;
    }

private:
    class Session final : public SignInSheet {
    public:
        Session(ScriptedSignInSheetFactory* factory, QUrl url, SignInSheetCompletion completion)
            : m_factory(factory)
            , m_url(std::move(url))
            , m_completion(std::move(completion))
        {
        }
        void setPresentationAnchor(QWindow*) override {}
        void setPrefersEphemeralWebBrowserSession(bool) override {}
        void cancel() override
        {
            if (m_factory->m_stalled)
                m_factory->complete(std::nullopt,
                                    std::make_exception_ptr(SignInSheetError(SignInSheetError::canceledLogin)));
        }
        bool start() override
        {
            const SheetOutcome outcome = m_factory->m_script ? m_factory->m_script(m_url) : SheetOutcome{};
            if (outcome.stall) {
                m_factory->m_stalled = m_completion;
                return true;
            }
            // Like a real sheet, the answer comes later, from the event loop.
            QTimer::singleShot(
                0, [completion = m_completion, outcome] { completion(outcome.callbackURL, outcome.error); });
            return true;
        }

    private:
        ScriptedSignInSheetFactory* m_factory;
        QUrl m_url;
        SignInSheetCompletion m_completion;
    };

    Script m_script;
    QList<QUrl> m_opened;
    SignInSheetCompletion m_stalled;
};

class RecordingBrowser final : public BrowserLauncher {
public:
    bool openUrl(const QUrl& url) override
    {
        m_opened.append(url);
        return true;
    }
    QList<QUrl> opened() const { return m_opened; }

private:
    QList<QUrl> m_opened;
};

// Accepts every write and forgets the id token: a sign-in that "succeeds"
// and leaves nothing to read.
class ForgetfulCredentialBackend final : public CredentialBackend {
public:
    CredentialRead read(const QString& service, const QString& account, const CredentialCancellation& cancel) override
    {
        return m_inner.read(service, account, cancel);
    }
    CredentialResult add(const QString& service, const QString& account, const QString& label, const QByteArray& value,
                         const CredentialCancellation& cancel) override
    {
        if (account == QStringLiteral("id_token"))
            return {};
        return m_inner.add(service, account, label, value, cancel);
    }
    CredentialResult remove(const QString& service, const QString& account,
                            const CredentialCancellation& cancel) override
    {
        return m_inner.remove(service, account, cancel);
    }
    CredentialResult unlockDefault(const CredentialCancellation& cancel) override
    {
        return m_inner.unlockDefault(cancel);
    }

private:
    InMemoryCredentialBackend m_inner;
};

// The configuration the session store loads, through the environment.
struct ConfigEnvironment {
    QString apiBaseURL;
    QString cognitoDomain;
    QString clientId;
    QString webAppBaseURL;

    void apply() const
    {
        setOrClear("API_BASE_URL", apiBaseURL);
        setOrClear("COGNITO_DOMAIN", cognitoDomain);
        setOrClear("COGNITO_CLIENT_ID", clientId);
        setOrClear("WEB_APP_BASE_URL", webAppBaseURL);
    }
    static void clear() { ConfigEnvironment{}.apply(); }

private:
    static void setOrClear(const char* name, const QString& value)
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    }
};

} // namespace halvane::test
