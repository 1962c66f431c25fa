#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

class QDialog;
class QWidget;
class QWindow;

// Decides, in one place, where every dialog of the program opens: over the
// window the user is looking at, and above it.
//
// - While a floating window (the settings window, above every other window)
//   is shown, dialogs open over it: anywhere else they would open underneath
//   it, where nobody sees them. Otherwise a dialog opens over the window that
//   asked for it, or over the main window when that window is not shown.
// - A dialog that blocks a window floats when its window floats or a floating
//   window is shown, and is raised again whenever one of those windows is
//   hidden, or shown and placed by the window manager (a raise before the
//   window manager maps the window is undone by the mapping), or changes its
//   level. When the window it would open over now is another (a floating
//   window came or went), it moves over that one, as if opened now: window
//   managers keep a dialog next to the window it belongs to, so it can stay
//   above a floating window only as that window's own. A dialog that blocks
//   nothing keeps its level and place and is never handed the keyboard.
// - A dialog over a window that is not on screen yet waits until the window
//   manager has placed it, so that it is centred on the window and not on
//   where the window was before it was placed; a hidden main window is
//   brought back first.
// - A dialog that blocks the window that asked for it blocks it still when it
//   opens over another window; it lives no longer than the one that asked.
class DialogHost : public QObject
{
    Q_OBJECT
public:
    // How long a dialog waits for its window to be placed before it opens anyway.
    static constexpr std::chrono::milliseconds kPlacementWait{2000};

    explicit DialogHost(QObject *parent = nullptr);
    ~DialogHost() override;

    // The window dialogs open over when nothing floats and the one that asked
    // is not shown; `bringBack` shows it again when it is hidden.
    void setMainWindow(QWidget *window, std::function<void()> bringBack = {});
    // A window that floats above the others while it is shown.
    void addFloatingWindow(QWidget *window);

    // What an open dialog keeps from the user until it is answered.
    enum class Blocking {
        requesterWindow, // the window that asked (and the one it opens over)
        application,     // every window
        nothing,
    };

    // The window a dialog asked for by `requester` opens over (none: no window at all).
    QWidget *hostFor(QWidget *requester) const;
    // Opens `dialog` (made with any parent) over hostFor(requester), above it
    // and active; never exec(): the caller hears of the answer by its signals.
    // Opening one already open brings it to the front.
    void open(QDialog *dialog, QWidget *requester, Blocking blocking = Blocking::requesterWindow);

    // Dialogs opened here and not yet closed, oldest first.
    QList<QDialog *> openDialogs() const;

    // Makes `window` float above other windows or not, on a shown window in
    // place: setWindowFlags() would destroy and re-create its native window,
    // which flickers and leaves the dialogs open over it tied to the destroyed
    // one, so that the window manager lets the window cover them.
    static void setFloating(QWidget *window, bool floating);
    // `window` (the main window) changed its level: the floating windows go
    // back above it and the dialogs that block above everything, without
    // taking the keyboard from where the user just was.
    void windowLevelChanged(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Pending
    {
        QPointer<QDialog> dialog;
        QPointer<QWidget> host;
    };
    struct Opened
    {
        QPointer<QDialog> dialog;
        QPointer<QWidget> requester;
        Blocking blocking;
    };

    bool isShown(const QWidget *window) const;
    bool isPlaced(const QWidget *window) const;
    bool floats(const QWidget *window) const;
    bool anyFloatingShown() const;
    void watch(QWidget *window);
    void place(QDialog *dialog, QWidget *host, QWidget *requester, Blocking blocking);
    void present(QDialog *dialog);
    void presentPlaced();
    void presentAllPending();
    void restackLater();
    void restack();
    void raiseBlockingDialogs(bool activate);
    void restackOncePlaced(QWidget *window);
    void forget(QDialog *dialog);
    const Opened *opened(const QDialog *dialog) const;
    static bool blocks(const QDialog *dialog);

    QPointer<QWidget> m_mainWindow;
    std::function<void()> m_bringBack;
    QList<QPointer<QWidget>> m_floatingWindows;
    QList<Opened> m_dialogs;
    QList<Pending> m_pending;
    // Shown windows whose placement by the window manager is awaited before
    // the dialogs are raised again.
    QList<QPointer<QWindow>> m_awaitingPlacement;
    bool m_restackQueued = false;
};
