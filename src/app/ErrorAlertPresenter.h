#pragma once

#include <QCoro/QCoroTask>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QUuid>

class DialogHost;
class ErrorAlertManager;

// Shows the alert state of an ErrorAlertManager for the root window, where the
// dialog host puts it: the current error as a box with one "OK" button that
// blocks the window, the current action alert as a box with its two buttons. Boxes are opened with open(), never
// exec(), so no nested event loop re-enters the program's handlers. All text is
// plain: messages carry file names and server text, which must never render as
// markup. Closing a box in any way clears what it showed. An error on show that
// is updated (same alert, new words) keeps its box, which shows the new words.
class ErrorAlertPresenter : public QObject
{
    Q_OBJECT
public:
    ErrorAlertPresenter(ErrorAlertManager &manager, DialogHost &host, QWidget *window);
    ~ErrorAlertPresenter() override;

    // A one-off notice that blocks the whole application until dismissed (one
    // "OK" button); the caller awaits its dismissal. Nothing is logged or reported.
    QCoro::Task<> showModalAlert(const QString &title, const QString &message, QMessageBox::Icon style);

private:
    void presentError();
    void presentActionAlert();
    static void updateTexts(QMessageBox *box, const QString &title, const QString &message);
    QMessageBox *makeBox(const QString &title, const QString &message, QMessageBox::Icon icon);
    static void closeQuietly(QPointer<QMessageBox> &box);

    ErrorAlertManager &m_manager;
    DialogHost &m_host;
    QPointer<QWidget> m_window;
    QPointer<QMessageBox> m_errorBox;
    QUuid m_errorId;
    QPointer<QMessageBox> m_actionBox;
    QUuid m_actionId;
};
