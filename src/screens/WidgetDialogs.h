#pragma once

#include "screens/ScreenDialogs.h"

#include <QString>

class DialogHost;

// The desktop's own message boxes and file dialogs, blocking the window of
// `parent` and placed by the dialog host. Texts are shown as plain text: file and gallery names come from
// outside and must not be read as markup. The file picker opens where the
// last pick was made in this run, at first in the user's Pictures folder, and
// names its filters without their long pattern lists.
class WidgetDialogs : public ScreenDialogs
{
public:
    explicit WidgetDialogs(DialogHost &host);

    // Where the next file picker opens.
    QString pickerStartFolder() const;

    void ask(QWidget *parent, const Question &question, QObject *context, Answer answer) override;
    void chooseFiles(QWidget *parent, const QStringList &nameFilters, QObject *context,
                     std::function<void(const QList<QUrl> &files)> done) override;
    void chooseFolder(QWidget *parent, const QString &title, const QString &acceptLabel, QObject *context,
                      std::function<void(const QUrl &folder)> done) override;

private:
    DialogHost &m_host;
    QString m_lastPickFolder;
};
