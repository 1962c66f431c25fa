#include "app/MainWindow.h"
#include "services/CrashReporter.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brisvel"));
    QApplication::setOrganizationDomain(QStringLiteral("brisvel.com"));

    // First, so that a failure anywhere later is caught and reported.
    CrashReporter::shared().start(CrashReporter::Options::forThisBuild());

    MainWindow window;
    window.show();
    return app.exec();
}
