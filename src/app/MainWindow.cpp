#include "app/MainWindow.h"

namespace {
constexpr QSize kDefaultSize(640, 480);
constexpr QSize kMinimumSize(560, 400);
constexpr QSize kMaximumSize(1200, 960);
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Brisvel"));
    // QMainWindow takes the central widget's minimum but not its maximum.
    setMinimumSize(kMinimumSize);
    setMaximumSize(kMaximumSize);
    resize(kDefaultSize);
}
