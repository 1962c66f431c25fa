#include "BuildInfo.h"
#include "app/Application.h"
#include "app/ApplicationInfo.h"
#include "app/CheckForUpdatesViewModel.h"
#include "app/CommandLine.h"
#include "app/DesktopUrlOpener.h"
#include "app/ErrorAlertPresenter.h"
#include "app/MainWindow.h"
#include "app/SoftwareUpdater.h"
#include "app/UpdateDialogs.h"
#include "platform/SingleInstance.h"
#include "services/AppServices.h"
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

    DesktopUrlOpener browser;
    AppServices services(browser);
    SingleInstance instance{QUrl(AuthorizeAddress::redirectURI)};
    Application application(services, instance);

    UpdateDialogs updateDialogs(QString::fromLatin1(BuildInfo::kVersion));
    SoftwareUpdater updater(UpdaterConfiguration::forThisBuild(ApplicationInfo::load()), updateDialogs);
    CheckForUpdatesViewModel updates(updater);
    MainWindow window(services.settings(), updates);
    new ErrorAlertPresenter(services.alerts(), &window);
    QObject::connect(&application, &Application::activationRequested, &window, [&window] {
        window.show();
        window.raise();
        window.activateWindow();
    });
    window.show();

    application.launch(request);
    return app.exec();
}
