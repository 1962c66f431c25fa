#include "screens/DialogHost.h"

#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

DialogHost::DialogHost(QObject *parent)
    : QObject(parent)
{
}

DialogHost::~DialogHost() = default;

void DialogHost::setMainWindow(QWidget *window, std::function<void()> bringBack)
{
    m_mainWindow = window;
    m_bringBack = std::move(bringBack);
    watch(window);
}

void DialogHost::addFloatingWindow(QWidget *window)
{
    m_floatingWindows.append(window);
    watch(window);
}

void DialogHost::watch(QWidget *window)
{
    if (window)
        window->installEventFilter(this);
}

bool DialogHost::isShown(const QWidget *window) const
{
    return window && window->isVisible() && !window->isMinimized();
}

bool DialogHost::isPlaced(const QWidget *window) const
{
    return window && window->windowHandle() && window->windowHandle()->isExposed();
}

bool DialogHost::floats(const QWidget *window) const
{
    return window && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

bool DialogHost::anyFloatingShown() const
{
    for (const QPointer<QWidget> &window : m_floatingWindows) {
        if (isShown(window))
            return true;
    }
    return false;
}

QWidget *DialogHost::hostFor(QWidget *requester) const
{
    // A floating window is above everything: whatever opens elsewhere is
    // underneath it.
    for (const QPointer<QWidget> &window : m_floatingWindows) {
        if (isShown(window))
            return window;
    }
    QWidget *own = requester ? requester->window() : nullptr;
    if (isShown(own))
        return own;
    if (m_mainWindow)
        return m_mainWindow;
    return own;
}

void DialogHost::open(QDialog *dialog, QWidget *requester, Blocking blocking)
{
    if (!dialog)
        return;
    if (!opened(dialog))
        m_dialogs.append({dialog, requester, blocking});
    for (const Pending &pending : std::as_const(m_pending)) {
        if (pending.dialog == dialog)
            return;
    }
    if (dialog->isVisible()) {
        present(dialog);
        return;
    }
    QWidget *host = hostFor(requester);
    place(dialog, host, requester, blocking);
    if (host && host == m_mainWindow && !isShown(host) && m_bringBack)
        m_bringBack();
    if (!isShown(host) || isPlaced(host)) {
        present(dialog);
        return;
    }
    // Shown but not placed yet: the window manager may still move it.
    m_pending.append({dialog, host});
    dialog->installEventFilter(this);
    host->windowHandle()->installEventFilter(this);
    QTimer::singleShot(kPlacementWait, this, &DialogHost::presentAllPending);
}

void DialogHost::place(QDialog *dialog, QWidget *host, QWidget *requester, Blocking blocking)
{
    QWidget *own = requester ? requester->window() : nullptr;
    QWidget *current = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    if (host && current != host) {
        dialog->setParent(host, dialog->windowFlags());
        // Placed elsewhere, it still belongs to the one that asked.
        if (requester)
            connect(requester, &QObject::destroyed, dialog, &QObject::deleteLater, Qt::UniqueConnection);
    }
    switch (blocking) {
    case Blocking::requesterWindow:
        // Over another window, blocking only that one would leave the asking
        // window usable behind it.
        dialog->setWindowModality(own && own != host ? Qt::ApplicationModal : Qt::WindowModal);
        break;
    case Blocking::application: dialog->setWindowModality(Qt::ApplicationModal); break;
    case Blocking::nothing: dialog->setWindowModality(Qt::NonModal); break;
    }
    setFloating(dialog, floats(host) || anyFloatingShown());
}

void DialogHost::setFloating(QWidget *window, bool floating)
{
    Qt::WindowFlags flags = window->windowFlags();
    if (flags.testFlag(Qt::WindowStaysOnTopHint) == floating)
        return;
    flags.setFlag(Qt::WindowStaysOnTopHint, floating);
    if (QWindow *native = window->windowHandle()) {
        // Changed on the existing window: setWindowFlags() would hide it,
        // re-create it and show it again (re-centred, a dialog's modality
        // taken down and put up again).
        window->overrideWindowFlags(flags);
        native->setFlags(flags);
        return;
    }
    window->setWindowFlags(flags);
}

const DialogHost::Opened *DialogHost::opened(const QDialog *dialog) const
{
    for (const Opened &entry : m_dialogs) {
        if (entry.dialog == dialog)
            return &entry;
    }
    return nullptr;
}

bool DialogHost::blocks(const QDialog *dialog)
{
    return dialog->windowModality() != Qt::NonModal;
}

void DialogHost::present(QDialog *dialog)
{
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void DialogHost::presentPlaced()
{
    QList<Pending> waiting;
    const QList<Pending> pending = std::exchange(m_pending, {});
    for (const Pending &entry : pending) {
        if (!entry.dialog)
            continue;
        if (entry.host && isShown(entry.host) && !isPlaced(entry.host)) {
            waiting.append(entry);
            continue;
        }
        entry.dialog->removeEventFilter(this);
        present(entry.dialog);
    }
    m_pending += waiting;
}

void DialogHost::presentAllPending()
{
    // The window was never placed (a window manager that keeps it unmapped):
    // an alert nobody sees is worse than one off-centre.
    const QList<Pending> pending = std::exchange(m_pending, {});
    for (const Pending &entry : pending) {
        if (!entry.dialog)
            continue;
        entry.dialog->removeEventFilter(this);
        present(entry.dialog);
    }
}

void DialogHost::forget(QDialog *dialog)
{
    m_pending.removeIf([dialog](const Pending &entry) { return !entry.dialog || entry.dialog == dialog; });
}

QList<QDialog *> DialogHost::openDialogs() const
{
    QList<QDialog *> result;
    for (const Opened &entry : m_dialogs) {
        QDialog *dialog = entry.dialog;
        if (!dialog)
            continue;
        bool pending = false;
        for (const Pending &entry : m_pending)
            pending = pending || entry.dialog == dialog;
        if (pending || dialog->isVisible())
            result.append(dialog);
    }
    return result;
}

void DialogHost::restackLater()
{
    if (m_restackQueued)
        return;
    m_restackQueued = true;
    // After the window's own raise and activation that came with its show.
    QTimer::singleShot(0, this, &DialogHost::restack);
}

void DialogHost::restack()
{
    m_restackQueued = false;
    raiseBlockingDialogs(true);
}

void DialogHost::raiseBlockingDialogs(bool activate)
{
    m_dialogs.removeIf([](const Opened &entry) { return !entry.dialog; });
    QDialog *newest = nullptr;
    const QList<Opened> dialogs = m_dialogs;
    for (const Opened &entry : dialogs) {
        QDialog *dialog = entry.dialog;
        if (!dialog || !dialog->isVisible() || !blocks(dialog))
            continue;
        QWidget *current = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        QWidget *host = hostFor(entry.requester);
        if (host && host != current && isShown(host)) {
            // Raised alone, a dialog that blocks its window brings that
            // window along (window managers keep them together), under the
            // floating window: it moves over the window opened now.
            dialog->hide();
            place(dialog, host, entry.requester, entry.blocking);
            // A window mapped while a dialog of another window had the focus
            // may have been placed under that window: lifted first, it takes
            // the dialog above the others with it.
            host->raise();
            dialog->show();
            activate = true;
        } else {
            setFloating(dialog, floats(current) || anyFloatingShown());
        }
        dialog->raise();
        newest = dialog;
    }
    if (newest && activate)
        newest->activateWindow();
}

void DialogHost::windowLevelChanged(QWidget *window)
{
    // A window made to float is put on top of the others that float: the
    // settings window the switch was flipped in would vanish behind it.
    if (floats(window)) {
        for (const QPointer<QWidget> &floating : std::as_const(m_floatingWindows)) {
            if (floating != window && isShown(floating))
                floating->raise();
        }
    }
    raiseBlockingDialogs(false);
}

void DialogHost::restackOncePlaced(QWidget *window)
{
    QWindow *native = window->windowHandle();
    if (!native || native->isExposed()) {
        restackLater();
        return;
    }
    // Raised before the window manager maps the window, a dialog would be
    // covered by it the moment it is mapped.
    if (!m_awaitingPlacement.contains(native))
        m_awaitingPlacement.append(native);
    native->installEventFilter(this);
}

bool DialogHost::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        // The main window or a floating window come or gone.
        if (watched == m_mainWindow || m_floatingWindows.contains(qobject_cast<QWidget *>(watched))) {
            if (event->type() == QEvent::Show)
                restackOncePlaced(static_cast<QWidget *>(watched));
            else
                restackLater();
        }
        break;
    case QEvent::Expose:
        if (!m_pending.isEmpty())
            QTimer::singleShot(0, this, &DialogHost::presentPlaced);
        if (auto *window = qobject_cast<QWindow *>(watched); window && window->isExposed()
            && m_awaitingPlacement.removeAll(window) > 0) {
            m_awaitingPlacement.removeIf([](const QPointer<QWindow> &entry) { return !entry; });
            restackLater();
        }
        break;
    case QEvent::Close:
        // Closed before it could open: it never will.
        if (auto *dialog = qobject_cast<QDialog *>(watched); dialog && !dialog->isVisible())
            forget(dialog);
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}
