#pragma once

#include "FakeBrowser.h"
#include "StandInService.h"

#include "app/DesktopUrlOpener.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

class AppDelegate;
class AppView;
class GallerySelectionView;
class GalleryView;
class QAbstractButton;
class QLabel;
class AppServices;
class Application;
class MainWindow;
class SingleInstance;

// The real program inside the test process, started the way main() starts it,
// against the stand-in service on loopback:
//
// - the deployment configuration points both back ends at the stand-in, and
//   Capture One's script tool at the stand-in tool (FakeScriptTool);
// - the composition root keeps its tokens in the user's keyring (the Secret
//   Service of the test session) and its preferences in the test's sandbox;
// - the browser is a FakeBrowser, which loads the sign-in page and gives its
//   redirect to a second start of the real `brisvel`, as a desktop would (with
//   useDesktopBrowser(), the desktop's own opener: xdg-open and whatever browser
//   the environment names);
// - the application, its desktop side and the main window are the program's own.
//
// Screenshots of the main window go to <build>/test-artifacts/e2e/<name>/.
class EndToEndApp
{
public:
    explicit EndToEndApp(const QString &name);
    ~EndToEndApp();

    EndToEndApp(const EndToEndApp &) = delete;
    EndToEndApp &operator=(const EndToEndApp &) = delete;

    // Builds the program and runs its launch; true once it is ready.
    bool start();
    // Before start(): the program opens pages with the desktop's opener
    // (DesktopUrlOpener) instead of the FakeBrowser.
    void useDesktopBrowser() { m_desktopBrowser = true; }
    // Before start(): the preferences live where the program itself keeps
    // them, not in a file of the test's own.
    void useProgramPreferences() { m_programPreferences = true; }
    // Ends the program as a quit does and starts it again over the same
    // keyring, preferences and stand-in (the next launch of the program).
    bool restart();
    // Signs in as a user would: "Continue" on the login screen, the browser
    // approves, the second start hands the callback over. True once the session
    // knows the user's workspaces.
    bool signIn();
    // Waits, choosing nothing, until this workspace is the chosen one and the
    // router has moved on to its gallery grid (the workspace screen passes on
    // by itself when the user owns exactly one workspace).
    bool workspaceChosen(const QString &workspaceId);
    // Clicks this gallery's card on the gallery grid (its picture saved as
    // "galleries" first); true once the router shows its gallery screen.
    bool chooseGallery(const QString &galleryId);

    // The main window's picture once its fades have ended, saved as
    // <nn>-<moment>.png in the artefact folder; false when it could not be saved.
    bool screenshot(const QString &moment);
    QString artifactFolder() const { return m_artifacts; }
    // The pictures saved so far, in order.
    QStringList screenshots() const { return m_screenshots; }

    // The visible widget of the window with this object name (or, with
    // `byText`, the visible button with this text), none while there is none.
    template<typename T>
    T *find(const QString &objectName) const
    {
        for (T *widget : window()->findChildren<T *>(objectName)) {
            if (widget->isVisible())
                return widget;
        }
        return nullptr;
    }
    QAbstractButton *button(const QString &text) const;
    // The visible label with this text, none while there is none.
    QLabel *label(const QString &text) const;

    AppServices &services() const { return *m_services; }
    Application &application() const { return *m_application; }
    AppDelegate &shell() const { return *m_shell; }
    QWidget *window() const;
    // The signed-in router while it is on screen.
    AppView *router() const;
    // The screen the router shows (none while the router is not on screen),
    // and the same as a gallery screen or gallery grid when it is one.
    QWidget *currentScreen() const;
    GalleryView *galleryScreen() const;
    GallerySelectionView *galleryGrid() const;

    // Drops these addresses on the widget as a file manager does: a drag enters
    // with the addresses as mime data, then drops. True when the drop was accepted.
    static bool drop(QWidget *target, const QList<QUrl> &urls);

    StandInService &service() { return *m_service; }
    FakeBrowser &browser() { return m_browser; }

    // The user's keyring as another program sees it (read over the Secret
    // Service directly, not through the program).
    static std::optional<QString> keyringItem(const QString &account);
    static void clearKeyring();

private:
    void stop();

    QString m_artifacts;
    QStringList m_screenshots;
    QTemporaryDir m_runtime;
    QTemporaryDir m_uploads;
    QTemporaryDir m_scratch;
    std::unique_ptr<StandInService> m_service;
    FakeBrowser m_browser;
    DesktopUrlOpener m_opener;
    bool m_desktopBrowser = false;
    bool m_programPreferences = false;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<Application> m_application;
    std::unique_ptr<AppDelegate> m_shell;
};
