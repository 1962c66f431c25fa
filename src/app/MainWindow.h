#pragma once

#include "app/AboutDialog.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <optional>

class CheckForUpdatesViewModel;
class ContentView;
class DialogHost;
class SettingsManager;

// The single main window: 640 × 480 at first, never smaller than 560 × 400
// nor larger than 1200 × 960; above other windows while "Top Window" is on;
// moved by dragging its background. Its menu bar holds the application's
// commands (there is no "File" menu). Closing it hides it while something can
// bring it back (a status item really shown), otherwise it quits the program.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr QSize kDefaultSize{640, 480};
    static constexpr QSize kMinimumSize{560, 400};
    static constexpr QSize kMaximumSize{1200, 960};

    MainWindow(SettingsManager &settings, CheckForUpdatesViewModel &updates, DialogHost &dialogs,
               QWidget *parent = nullptr);

    // Shows `content` and takes its title as the window's.
    void setContent(ContentView *content);
    // Asked at each close: true when the window can be shown again later.
    void setCanReopen(std::function<bool()> canReopen) { m_canReopen = std::move(canReopen); }
    // The program is ending: a close is accepted as it is, without asking
    // again, so the application's own close of every window lets the quit go on.
    void setQuitting() { m_quitting = true; }

    // The status item's click: hides the window when it is the active one,
    // otherwise brings it to the front.
    void toggle();
    void bringToFront();

    // "About Brisvel": shows the one about window.
    void showAbout();
    AboutDialog *aboutDialog() const { return m_aboutDialog; }

    QAction *aboutAction() const { return m_about; }
    QAction *settingsAction() const { return m_settings; }
    QAction *checkForUpdatesAction() const { return m_checkForUpdates; }
    QAction *quitAction() const { return m_quit; }

Q_SIGNALS:
    void settingsRequested();
    void quitRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // Hands the pointer to the window manager, which moves the window until
    // the button is released; false where the platform cannot.
    virtual bool startMoveWithPointer();

private:
    void applyWindowLevel(bool onTop);

    DialogHost &m_dialogs;
    QAction *m_about;
    QAction *m_settings;
    QPointer<AboutDialog> m_aboutDialog;
    QAction *m_checkForUpdates;
    QAction *m_quit;
    std::function<bool()> m_canReopen;
    bool m_quitting = false;
    // Where a press on the background began, while it may still become a drag.
    std::optional<QPoint> m_pressedAt;
    // Where the window was when it was last hidden.
    std::optional<QPoint> m_hiddenAt;
};
