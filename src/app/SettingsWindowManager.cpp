#include "app/SettingsWindowManager.h"

#include "app/SettingsView.h"
#include "screens/DialogHost.h"
#include "services/SettingsManager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

SettingsWindowManager::SettingsWindowManager(SettingsManager &settings, DialogHost &dialogs, bool updatesAvailable)
    : m_settings(settings)
    , m_dialogs(dialogs)
    , m_updatesAvailable(updatesAvailable)
{
}

SettingsWindowManager::~SettingsWindowManager()
{
    delete m_settingsWindow.data();
}

void SettingsWindowManager::showSettings()
{
    if (!m_settingsWindow) {
        // Titled, closable and minimisable, not resizable; floats above other
        // windows whatever the main window's own setting says.
        auto *window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                                                | Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint);
        window->setObjectName(QStringLiteral("SettingsWindow"));
        window->setWindowTitle(QStringLiteral("Settings"));
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setFixedSize(kWidth, kHeight);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SettingsView(m_settings, m_updatesAvailable, window));
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(0, 0), window->size());
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
        m_settingsWindow = window;
        m_dialogs.addFloatingWindow(window);
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}
