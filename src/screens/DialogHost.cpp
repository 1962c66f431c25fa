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
    if (!m_dialogs.contains(dialog))
        m_dialogs.append(dialog);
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

void DialogHost::setFloating(QDialog *dialog, bool floating)
{
    Qt::WindowFlags flags = dialog->windowFlags();
    if (flags.testFlag(Qt::WindowStaysOnTopHint) == floating)
        return;
    flags.setFlag(Qt::WindowStaysOnTopHint, floating);
    QWindow *window = dialog->windowHandle();
    if (dialog->isVisible() && window) {
        // Changed on the shown window, which setWindowFlags() would hide and
        // show again (re-centred, its modality taken down and put up again).
        dialog->overrideWindowFlags(flags);
        window->setFlags(flags);
        return;
    }
    dialog->setWindowFlags(flags);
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
    for (const QPointer<QDialog> &dialog : m_dialogs) {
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
    m_dialogs.removeIf([](const QPointer<QDialog> &dialog) { return !dialog; });
    QDialog *newest = nullptr;
    for (const QPointer<QDialog> &dialog : std::as_const(m_dialogs)) {
        if (!dialog->isVisible())
            continue;
        QWidget *host = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        setFloating(dialog, floats(host) || anyFloatingShown());
        dialog->raise();
        newest = dialog;
    }
    if (newest)
        newest->activateWindow();
}

bool DialogHost::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        // A host shown anew (its level changed) or a floating window come or gone.
        if (watched == m_mainWindow || m_floatingWindows.contains(qobject_cast<QWidget *>(watched)))
            restackLater();
        break;
    case QEvent::Expose:
        if (!m_pending.isEmpty())
            QTimer::singleShot(0, this, &DialogHost::presentPlaced);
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
