#pragma once

#include <QDialog>
#include <QList>
#include <QString>

// "About Brisvel": the program's version and build, and the licence of the
// program and of each library it is built on, as its users are owed.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    struct Component
    {
        QString name;
        QString version; // empty when the library does not tell its own
        QString licence;
    };

    explicit AboutDialog(QWidget *parent = nullptr);

    // "1.4.0 (build 123)".
    static QString versionText();
    // The libraries this build runs on, with the versions loaded at run time.
    static QList<Component> components();
};
