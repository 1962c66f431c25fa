#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

class QDialog;
class QWidget;

// Decides, in one place, where every dialog of the program opens: over the
// window the user is looking at, and above it.
//
// - While a floating window (the settings window, above every other window)
//   is shown, dialogs open over it: anywhere else they would open underneath
//   it, where nobody sees them. Otherwise a dialog opens over the window that
//   asked for it, or over the main window when that window is not shown.
// - A dialog floats when its window floats or a floating window is shown, and
//   every shown dialog is raised again whenever one of those windows is shown
//   or hidden (turning "Top Window" on shows the main window anew above it).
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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Pending
    {
        QPointer<QDialog> dialog;
        QPointer<QWidget> host;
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
    void forget(QDialog *dialog);
    static void setFloating(QDialog *dialog, bool floating);

    QPointer<QWidget> m_mainWindow;
    std::function<void()> m_bringBack;
    QList<QPointer<QWidget>> m_floatingWindows;
    QList<QPointer<QDialog>> m_dialogs;
    QList<Pending> m_pending;
    bool m_restackQueued = false;
};
