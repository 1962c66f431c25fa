#include "app/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brisvel"));
    QApplication::setOrganizationDomain(QStringLiteral("brisvel.com"));

    MainWindow window;
    window.show();
    return app.exec();
}
