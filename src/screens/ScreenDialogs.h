#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QObject;
class QWidget;

// The questions and file choosers the screens put to the user. Every dialog is
// modal to its window but returns at once: the answer arrives later on the main
// thread, and never once `context` is gone. The application uses the desktop's
// dialogs; tests answer them in a script.
class ScreenDialogs
{
public:
    struct Question
    {
        enum class Icon { information, warning };

        QString title;
        QString text;
        // In the order shown; the answer is an index into this list.
        QStringList buttons;
        int defaultButton = 0;
        // The button Escape stands for; -1: the first button.
        int cancelButton = -1;
        // Drawn as destroying something; -1: none.
        int destructiveButton = -1;
        Icon icon = Icon::information;
    };
    // The chosen button, or -1 when the dialog went away without one.
    using Answer = std::function<void(int button)>;

    virtual ~ScreenDialogs() = default;

    virtual void ask(QWidget *parent, const Question &question, QObject *context, Answer answer) = 0;
    // Existing files only, several at once; an empty list when cancelled.
    virtual void chooseFiles(QWidget *parent, const QStringList &nameFilters, QObject *context,
                             std::function<void(const QList<QUrl> &files)> done) = 0;
    // One existing folder, in a chooser titled `title` and confirmed with
    // `acceptLabel`; an empty URL when cancelled.
    virtual void chooseFolder(QWidget *parent, const QString &title, const QString &acceptLabel, QObject *context,
                              std::function<void(const QUrl &folder)> done) = 0;
};
