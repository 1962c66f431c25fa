#include "app/AppDelegate.h"
#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/DesktopUrlOpener.h"
#include "platform/LargeBlocks.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "root/AppServices.h"
#include "services/account/AuthorizeAddress.h"
#include "services/api/DeploymentConfig.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    keepLargeBlocksReturnable();
    if (const std::optional<int> exitCode = CommandLine::answerBeforeGui(argc, argv, QUrl(AuthorizeAddress::redirectURI)))
        return *exitCode;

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

    DesktopUrlOpener browser;
    AppServices services(browser);
    SingleInstance instance{QUrl(AuthorizeAddress::redirectURI)};
    Application application(services, instance);

    AppDelegate shell(services, application);
    QObject::connect(&shell, &AppDelegate::quitRequested, &shell, &AppDelegate::quit, Qt::QueuedConnection);
    // The session ending (logout, shutdown) quits as the menu does.
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &shell, &AppDelegate::quit,
                     Qt::QueuedConnection);
    shell.showMainWindow();

    application.launch(request);
    return app.exec();
}
