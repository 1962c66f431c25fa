#pragma once

#include "app/UpdateUserDriver.h"

#include <QObject>
#include <QPointer>

class DialogHost;
class QDialog;
class QMessageBox;
class QProgressDialog;
class QWidget;

// The updater's dialogs: the offer of a newer build, the download's progress
// (with Cancel), where the verified download was kept, "up to date" and
// failures. Opened through the dialog host, never with exec(); all text is plain.
class UpdateDialogs : public QObject, public UpdateUserDriver
{
    Q_OBJECT
public:
    UpdateDialogs(QString currentVersion, DialogHost &host, QWidget *parentWindow = nullptr,
                  QObject *parent = nullptr);
    ~UpdateDialogs() override;

    // The window the dialogs belong to (made after the updater).
    void setParentWindow(QWidget *window) { m_parentWindow = window; }

    QCoro::Task<bool> confirmDownload(UpdateItem item) override;
    void showUpToDate() override;
    void showDownloadProgress(qint64 receivedBytes, qint64 totalBytes) override;
    void showDownloaded(const UpdateItem &item, const QString &path) override;
    void showFailure(const QString &message) override;
    void showUnavailable(const QString &message) override;

Q_SIGNALS:
    // The progress dialog's Cancel.
    void downloadCancelRequested();

private:
    QMessageBox *makeBox(const QString &title, const QString &text, const QString &informativeText);
    void closeProgress();

    void present(QDialog *dialog);

    const QString m_currentVersion;
    DialogHost &m_host;
    QPointer<QWidget> m_parentWindow;
    QPointer<QProgressDialog> m_progress;
};
