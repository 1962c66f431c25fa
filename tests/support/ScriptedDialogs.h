#pragma once

#include "screens/ScreenDialogs.h"

#include <QObject>
#include <QPointer>

// Dialogs a test answers: each question, file chooser and folder chooser is
// recorded as it opens and stays open until the test answers it. An answer for
// a context that is gone is dropped, as with the desktop's dialogs.
class ScriptedDialogs : public ScreenDialogs
{
public:
    struct Asked
    {
        Question question;
        QPointer<QObject> context;
        Answer answer;
    };
    struct FilesChooser
    {
        QStringList nameFilters;
        QPointer<QObject> context;
        std::function<void(const QList<QUrl> &)> done;
    };
    struct FolderChooser
    {
        QString title;
        QString acceptLabel;
        QPointer<QObject> context;
        std::function<void(const QUrl &)> done;
    };

    void ask(QWidget *, const Question &question, QObject *context, Answer answer) override
    {
        asked.append(question);
        open.append({question, context, std::move(answer)});
    }
    void chooseFiles(QWidget *, const QStringList &nameFilters, QObject *context,
                     std::function<void(const QList<QUrl> &)> done) override
    {
        fileChoosers.append({nameFilters, context, std::move(done)});
    }
    void chooseFolder(QWidget *, const QString &title, const QString &acceptLabel, QObject *context,
                      std::function<void(const QUrl &)> done) override
    {
        folderChoosers.append({title, acceptLabel, context, std::move(done)});
    }

    // Closes the oldest open question with this button (-1: dismissed).
    bool answer(int button)
    {
        if (open.isEmpty())
            return false;
        Asked question = open.takeFirst();
        if (question.context)
            question.answer(button);
        return true;
    }
    // Closes the oldest open question with the button of this text.
    bool answer(const QString &buttonText)
    {
        return !open.isEmpty() && answer(int(open.first().question.buttons.indexOf(buttonText)));
    }
    bool chooseFiles(const QList<QUrl> &files)
    {
        if (fileChoosers.isEmpty())
            return false;
        FilesChooser chooser = fileChoosers.takeFirst();
        if (chooser.context)
            chooser.done(files);
        return true;
    }
    bool chooseFolder(const QUrl &folder)
    {
        if (folderChoosers.isEmpty())
            return false;
        FolderChooser chooser = folderChoosers.takeFirst();
        if (chooser.context)
            chooser.done(folder);
        return true;
    }

    // Every question ever asked, in order; the ones still open.
    QList<Question> asked;
    QList<Asked> open;
    QList<FilesChooser> fileChoosers;
    QList<FolderChooser> folderChoosers;
};
