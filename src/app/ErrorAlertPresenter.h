#pragma once

#include <QCoro/QCoroTask>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QUuid>

class ErrorAlertManager;

// Shows the alert state of an ErrorAlertManager over the root window: the
// current error as a window-modal box with one "OK" button, the current action
// alert as a box with its two buttons. Boxes are opened with open(), never
// exec(), so no nested event loop re-enters the program's handlers. All text is
// plain: messages carry file names and server text, which must never render as
// markup. Closing a box in any way clears what it showed.
class ErrorAlertPresenter : public QObject
{
    Q_OBJECT
public:
    ErrorAlertPresenter(ErrorAlertManager &manager, QWidget *window);
    ~ErrorAlertPresenter() override;

    // A one-off notice that blocks the whole application until dismissed (one
    // "OK" button); the caller awaits its dismissal. Nothing is logged or reported.
    static QCoro::Task<> showModalAlert(const QString &title, const QString &message, QMessageBox::Icon style,
                                        QWidget *parent = nullptr);

private:
    void presentError();
    void presentActionAlert();
    QMessageBox *makeBox(const QString &title, const QString &message, QMessageBox::Icon icon);
    static void closeQuietly(QPointer<QMessageBox> &box);

    ErrorAlertManager &m_manager;
    QPointer<QWidget> m_window;
    QPointer<QMessageBox> m_errorBox;
    QUuid m_errorId;
    QPointer<QMessageBox> m_actionBox;
    QUuid m_actionId;
};
