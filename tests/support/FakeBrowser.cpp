#include "FakeBrowser.h"

#include <QNetworkReply>
#include <QProcess>
#include <QTimer>

namespace {
constexpr int kProgramTimeoutMs = 20'000;
}

FakeBrowser::FakeBrowser(QObject *parent)
    : QObject(parent)
{
}

FakeBrowser::~FakeBrowser() = default;

bool FakeBrowser::openUrl(const QUrl &url)
{
    if (!available || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    open(url);
    return true;
}

QString FakeBrowser::programPath()
{
    return qEnvironmentVariable("BRISVEL_TEST_BINARY_DIR") + QStringLiteral("/src/brisvel");
}

void FakeBrowser::open(const QUrl &url)
{
    opened.append(url);
    if (recordOnly)
        return;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const QUrl location(QString::fromUtf8(reply->rawHeader("Location")));
        if (location.scheme() == QLatin1String("brisvel-macos"))
            launchProgram(location);
    });
}

void FakeBrowser::launchProgram(const QUrl &url)
{
    redirects.append(url);
    auto *process = new QProcess(this);
    process->setProgram(programPath());
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        programExitCodes.append(status == QProcess::NormalExit ? code : -1);
        process->deleteLater();
    });
    // A start that does not hand off would keep running as a second instance.
    QTimer::singleShot(kProgramTimeoutMs, process, [process] { process->kill(); });
    process->start();
}
