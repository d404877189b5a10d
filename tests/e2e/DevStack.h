#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace halvane::test {

// The project's local identity provider, web app bridge and backend API
// (devstack/server.mjs), started for the life of the object on a free port
// of 127.0.0.1 with a run folder of its own.
class DevStack {
public:
    DevStack();
    ~DevStack();

    // Empty when the stack is up; otherwise what went wrong.
    QString startError() const { return m_error; }

    QString cognitoDomain() const { return m_info.value(u"cognitoDomain").toString(); }
    QString clientId() const { return m_info.value(u"clientId").toString(); }
    QString apiBaseURL() const { return m_info.value(u"apiBaseURL").toString(); }
    QString webAppBaseURL() const { return m_info.value(u"webAppBaseURL").toString(); }
    QString caFile() const { return m_info.value(u"caFile").toString(); }
    QString issuer() const { return m_info.value(u"issuer").toString(); }

    // Development hook: every refresh token stops working.
    bool revokeRefreshTokens();
    // What the stack wrote to stderr (one line per request).
    QByteArray log() const;

    static QString sourceDir(); // the repository, from HALVANE_SOURCE_DIR

private:
    QTemporaryDir m_runDir;
    QProcess m_process;
    QJsonObject m_info;
    QString m_error;
};

} // namespace halvane::test
