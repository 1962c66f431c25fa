#pragma once

#include "screens/ScreenDialogs.h"

// The desktop's own message boxes and file dialogs, modal to the window of
// `parent`. Texts are shown as plain text: file and gallery names come from
// outside and must not be read as markup.
class WidgetDialogs : public ScreenDialogs
{
public:
    void ask(QWidget *parent, const Question &question, QObject *context, Answer answer) override;
    void chooseFiles(QWidget *parent, const QStringList &nameFilters, QObject *context,
                     std::function<void(const QList<QUrl> &files)> done) override;
    void chooseFolder(QWidget *parent, const QString &acceptLabel, QObject *context,
                      std::function<void(const QUrl &folder)> done) override;
};
