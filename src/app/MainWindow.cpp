#include "app/MainWindow.h"

#include "app/AboutDialog.h"
#include "app/CheckForUpdatesViewModel.h"
#include "app/ContentView.h"
#include "screens/DialogHost.h"
#include "services/SettingsManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHideEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWindow>

MainWindow::MainWindow(SettingsManager &settings, CheckForUpdatesViewModel &updates, DialogHost &dialogs,
                       QWidget *parent)
    : QMainWindow(parent)
    , m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("MainWindow"));
    // QMainWindow takes the central widget's minimum but not its maximum.
    setMinimumSize(kMinimumSize);
    setMaximumSize(kMaximumSize);
    resize(kDefaultSize);

    // The application's commands; the generic Linux theme has no standard keys for these.
    QMenu *application = menuBar()->addMenu(QStringLiteral("Brisvel"));
    m_about = application->addAction(QStringLiteral("About Brisvel"));
    m_about->setMenuRole(QAction::AboutRole);
    connect(m_about, &QAction::triggered, this, &MainWindow::showAbout);

    m_checkForUpdates = application->addAction(QStringLiteral("Check for Updates..."));
    m_checkForUpdates->setEnabled(updates.canCheckForUpdates());
    connect(&updates, &CheckForUpdatesViewModel::canCheckForUpdatesChanged, m_checkForUpdates, &QAction::setEnabled);
    connect(m_checkForUpdates, &QAction::triggered, &updates, &CheckForUpdatesViewModel::checkForUpdates);

    application->addSeparator();
    m_settings = application->addAction(QStringLiteral("Settings..."));
    m_settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    m_settings->setMenuRole(QAction::PreferencesRole);
    connect(m_settings, &QAction::triggered, this, &MainWindow::settingsRequested);

    application->addSeparator();
    m_quit = application->addAction(QStringLiteral("Quit Brisvel"));
    m_quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, this, &MainWindow::quitRequested);

    applyWindowLevel(settings.keepWindowOnTop());
    connect(&settings, &SettingsManager::keepWindowOnTopChanged, this, &MainWindow::applyWindowLevel);
}

void MainWindow::setContent(ContentView *content)
{
    setCentralWidget(content);
    setWindowTitle(content->title());
    connect(content, &ContentView::titleChanged, this, &MainWindow::setWindowTitle);
}

void MainWindow::showAbout()
{
    // One at a time, brought back to the front when asked again.
    if (!m_aboutDialog) {
        m_aboutDialog = new AboutDialog(this);
        m_aboutDialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_dialogs.open(m_aboutDialog, this, DialogHost::Blocking::nothing);
}

void MainWindow::applyWindowLevel(bool onTop)
{
    // The setting announces every assignment; only a real change touches the window.
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    DialogHost::setFloating(this, onTop);
    if (isVisible())
        m_dialogs.windowLevelChanged(this);
}

void MainWindow::toggle()
{
    if (isVisible() && !isMinimized() && isActiveWindow()) {
        hide();
        return;
    }
    bringToFront();
}

void MainWindow::bringToFront()
{
    // Window managers place a window mapped again as if it were new (often in
    // a corner) unless it asks for its place: it comes back where it was.
    if (!isVisible() && m_hiddenAt)
        move(*m_hiddenAt);
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::hideEvent(QHideEvent *event)
{
    if (!event->spontaneous() && !isMinimized())
        m_hiddenAt = pos();
    QMainWindow::hideEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_quitting) {
        event->accept();
        return;
    }
    if (m_canReopen && m_canReopen()) {
        event->ignore();
        hide();
        return;
    }
    // Nothing could bring the window back: closing it ends the program.
    event->accept();
    Q_EMIT quitRequested();
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    // A press that no control took lands here: dragging the background moves the window.
    if (event->button() == Qt::LeftButton) {
        m_pressedAt = event->globalPosition().toPoint();
        event->accept();
        return;
    }
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    // The move starts only once the pointer really drags: a window manager
    // given the pointer on a plain click may miss its release and keep moving
    // the window until the next click.
    if (m_pressedAt && event->buttons().testFlag(Qt::LeftButton)
        && (event->globalPosition().toPoint() - *m_pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
        m_pressedAt.reset();
        if (startMoveWithPointer()) {
            event->accept();
            return;
        }
    }
    QMainWindow::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressedAt.reset();
    QMainWindow::mouseReleaseEvent(event);
}

bool MainWindow::startMoveWithPointer()
{
    return windowHandle() && windowHandle()->startSystemMove();
}
