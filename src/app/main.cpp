#include "app/CommandLine.h"
#include "app/ErrorAlertPresenter.h"
#include "app/MainWindow.h"
#include "platform/SingleInstance.h"
#include "platform/WebAuthenticationSession.h"
#include "services/CrashReporter.h"
#include "services/ErrorAlertManager.h"
#include "services/account/AuthorizeAddress.h"
#include "services/api/DeploymentConfig.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brisvel"));
    QApplication::setOrganizationDomain(QStringLiteral("brisvel.com"));

    const CommandLine commandLine(QApplication::arguments(), QUrl(AuthorizeAddress::redirectURI));
    if (const std::optional<int> exitCode = commandLine.finish())
        return *exitCode;
    if (const QString error = DeploymentConfig::reload(); !error.isEmpty()) {
        std::fprintf(stderr, "brisvel: %s\n", qPrintable(error));
        return 1;
    }

    // A second start (the browser's sign-in redirect, or the user again) hands
    // its request to the running instance and ends.
    const QString request = commandLine.instanceMessage();
    if (SingleInstance::handOff(request))
        return 0;

    // First after the handoff, so that a failure anywhere later is caught and reported;
    // a start that only hands off reports nothing.
    CrashReporter::shared().start(CrashReporter::Options::forThisBuild());

    SingleInstance instance{QUrl(AuthorizeAddress::redirectURI)};
    instance.listen();
    QObject::connect(&instance, &SingleInstance::callbackReceived, &instance,
                     [](const QUrl &url) { WebAuthenticationSession::deliverCallback(url); });

    MainWindow window;
    new ErrorAlertPresenter(ErrorAlertManager::shared(), &window);
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, [&window] {
        window.show();
        window.raise();
        window.activateWindow();
    });
    window.show();

    // Started by the browser with a callback while no instance ran: no sign-in
    // of this new process can be waiting for it, and it is dropped.
    const QUrl startUrl(request, QUrl::StrictMode);
    if (request != SingleInstance::activateMessage && instance.isCallback(startUrl))
        WebAuthenticationSession::deliverCallback(startUrl);
    return app.exec();
}
