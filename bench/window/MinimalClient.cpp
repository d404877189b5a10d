// The second yardstick of the launch benchmark: the least a Qt Widgets client
// of the same API does for the same screen. A window with two answers;
// TLS trusting the system's authorities plus the PEM file named by
// HALVANE_EXTRA_CA_CERTS (the whole system store read on a pool thread as
// soon as the application exists, as Qt's documented way of adding
// authorities needs); GET /api/health, then GET /api/me with the bearer
// token read from the file BENCH_TOKEN_FILE names, to API_BASE_URL; both
// answers shown.
#include <QApplication>
#include <QFile>
#include <QFuture>
#include <QFutureWatcher>
#include <QLabel>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QSslConfiguration trust()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QString extra = qEnvironmentVariable("HALVANE_EXTRA_CA_CERTS");
    if (!extra.isEmpty())
        configuration.setCaCertificates(QSslConfiguration::systemCaCertificates()
                                        + QSslCertificate::fromPath(extra, QSsl::Pem));
    return configuration;
}

QString answerText(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return QStringLiteral("Error: ") + reply->errorString();
    return QStringLiteral("HTTP %1\n").arg(status.toInt()) + QString::fromUtf8(reply->readAll()).left(2000);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Qt's TLS back-end is a plugin, found only once the application exists.
    QFuture<QSslConfiguration> tls = QtConcurrent::run(&trust);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Minimal client"));
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    auto* health = new QLabel(QStringLiteral("\u2014"), central);
    auto* me = new QLabel(QStringLiteral("\u2014"), central);
    layout->addWidget(health);
    layout->addWidget(me);
    layout->addStretch(1);
    window.setCentralWidget(central);
    window.resize(960, 680);
    window.show();

    QFile tokenFile(qEnvironmentVariable("BENCH_TOKEN_FILE"));
    const QByteArray token = tokenFile.open(QIODevice::ReadOnly) ? tokenFile.readAll().trimmed() : QByteArray();
    const QString base = qEnvironmentVariable("API_BASE_URL");
    QNetworkAccessManager manager;
    auto request = [&](const char* path, bool authorized) {
        QNetworkRequest r(QUrl(base + QString::fromLatin1(path).mid(base.endsWith(u'/') ? 1 : 0)));
        r.setSslConfiguration(tls.result());
        r.setRawHeader("Accept", "application/json");
        if (authorized)
            r.setRawHeader("Authorization", "Bearer " + token);
        return manager.get(r);
    };
    // The window paints while the authorities are read; the checks go out
    // once they are.
    QFutureWatcher<QSslConfiguration> trustRead;
    QObject::connect(&trustRead, &QFutureWatcher<QSslConfiguration>::finished, &window, [&] {
        QNetworkReply* first = request("/api/health", false);
        QObject::connect(first, &QNetworkReply::finished, &window, [&, first] {
            health->setText(answerText(first));
            QNetworkReply* second = request("/api/me", true);
            QObject::connect(second, &QNetworkReply::finished, &window,
                             [me, second] { me->setText(answerText(second)); });
        });
    });
    trustRead.setFuture(tls);
    return application.exec();
}
