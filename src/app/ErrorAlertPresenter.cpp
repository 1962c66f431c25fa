#include "app/ErrorAlertPresenter.h"

#include "screens/DialogHost.h"
#include "screens/ScreenParts.h"
#include "services/ErrorAlertManager.h"

#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>

Q_LOGGING_CATEGORY(lcErrorAlertPresenter, "brisvel.app.erroralertpresenter")

namespace {

// Runs the chosen action to its end on the main thread, whatever happens to
// the box or to later alerts meanwhile.
QCoro::Task<> runPrimaryAction(std::function<QCoro::Task<>()> action)
{
    if (!action)
        co_return;
    try {
        co_await action();
    } catch (const std::exception &error) {
        qCWarning(lcErrorAlertPresenter, "Alert action failed: %s", error.what());
    } catch (...) {
        qCWarning(lcErrorAlertPresenter, "Alert action failed");
    }
}

void makeTextPlain(QMessageBox *box)
{
    box->setTextFormat(Qt::PlainText);
    // The informative text has a label of its own that setTextFormat() leaves alone.
    for (QLabel *label : box->findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
}

} // namespace

ErrorAlertPresenter::ErrorAlertPresenter(ErrorAlertManager &manager, DialogHost &host, QWidget *window)
    : QObject(window)
    , m_manager(manager)
    , m_host(host)
    , m_window(window)
{
    connect(&m_manager, &ErrorAlertManager::currentErrorChanged, this, &ErrorAlertPresenter::presentError);
    connect(&m_manager, &ErrorAlertManager::currentErrorUpdated, this, &ErrorAlertPresenter::presentError);
    connect(&m_manager, &ErrorAlertManager::currentActionAlertChanged, this,
            &ErrorAlertPresenter::presentActionAlert);
    presentError();
    presentActionAlert();
}

ErrorAlertPresenter::~ErrorAlertPresenter()
{
    closeQuietly(m_errorBox);
    closeQuietly(m_actionBox);
}

void ErrorAlertPresenter::closeQuietly(QPointer<QMessageBox> &box)
{
    if (!box)
        return;
    // Replaced or withdrawn, not dismissed by the user: nothing to clear.
    QObject::disconnect(box, nullptr, nullptr, nullptr);
    box->close();
    box->deleteLater();
    box = nullptr;
}

void ErrorAlertPresenter::updateTexts(QMessageBox *box, const QString &title, const QString &message)
{
    if (box->windowTitle() != title) {
        box->setWindowTitle(title);
        box->setText(title);
        ScreenParts::fitTitle(box);
    }
    if (box->informativeText() != message)
        box->setInformativeText(message);
    makeTextPlain(box);
}

QMessageBox *ErrorAlertPresenter::makeBox(const QString &title, const QString &message, QMessageBox::Icon icon)
{
    auto *box = new QMessageBox(m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    ScreenParts::fitTitle(box);
    return box;
}

void ErrorAlertPresenter::presentError()
{
    const std::optional<UserFacingError> &error = m_manager.currentError();
    if (!error) {
        closeQuietly(m_errorBox);
        m_errorId = {};
        return;
    }
    if (m_errorBox && error->id == m_errorId) {
        // The same alert saying more: the box on show takes the new words in
        // place, where the user reads it, instead of closing and opening again.
        updateTexts(m_errorBox, error->title, error->message);
        return;
    }
    // Only the newest error is shown.
    closeQuietly(m_errorBox);
    QMessageBox *box = makeBox(error->title, error->message, QMessageBox::Warning);
    QPushButton *ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    makeTextPlain(box);
    const QUuid id = error->id;
    connect(box, &QMessageBox::finished, this, [this, id] {
        m_errorBox = nullptr;
        m_errorId = {};
        // A newer error that arrived meanwhile stays.
        if (m_manager.currentError() && m_manager.currentError()->id == id)
            m_manager.clearCurrentError();
    });
    m_errorBox = box;
    m_errorId = id;
    m_host.open(box, m_window);
}

void ErrorAlertPresenter::presentActionAlert()
{
    const std::optional<ActionAlert> &alert = m_manager.currentActionAlert();
    if (!alert) {
        closeQuietly(m_actionBox);
        m_actionId = {};
        return;
    }
    if (m_actionBox && alert->id == m_actionId)
        return;
    closeQuietly(m_actionBox);
    QMessageBox *box = makeBox(alert->title, alert->message, QMessageBox::Question);
    // Same role for both, so the platform layout keeps them in the given order.
    QPushButton *primary = box->addButton(alert->primaryButton, QMessageBox::ActionRole);
    QPushButton *secondary = box->addButton(alert->secondaryButton, QMessageBox::ActionRole);
    box->setDefaultButton(primary);
    // Escape and closing the window dismiss, like the second button.
    box->setEscapeButton(secondary);
    makeTextPlain(box);
    const QUuid id = alert->id;
    const std::function<QCoro::Task<>()> action = alert->primaryAction;
    connect(box, &QMessageBox::finished, this, [this, id, box, primary, action] {
        const bool primaryChosen = box->clickedButton() == primary;
        m_actionBox = nullptr;
        m_actionId = {};
        // Cleared at once; the action then runs to its end on its own.
        if (m_manager.currentActionAlert() && m_manager.currentActionAlert()->id == id)
            m_manager.clearCurrentActionAlert();
        if (primaryChosen)
            runPrimaryAction(action);
    });
    m_actionBox = box;
    m_actionId = id;
    m_host.open(box, m_window);
}

QCoro::Task<> ErrorAlertPresenter::showModalAlert(const QString &title, const QString &message,
                                                  QMessageBox::Icon style)
{
    QPointer<QMessageBox> box = new QMessageBox(m_window);
    box->setIcon(style);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    ScreenParts::fitTitle(box);
    QPushButton *ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    makeTextPlain(box);
    // Not exec(): the caller awaits instead of spinning a nested loop.
    m_host.open(box, m_window, DialogHost::Blocking::application);
    co_await qCoro(box.data(), &QMessageBox::finished);
    if (box)
        box->deleteLater();
}
