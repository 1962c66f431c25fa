#pragma once

#include <QWidget>

class QVBoxLayout;

// A titled group of settings rows: the title in small capitals above rows that
// follow one another with no gap.
class SettingsSection : public QWidget
{
    Q_OBJECT
public:
    SettingsSection(const QString &title, const QList<QWidget *> &rows, QWidget *parent = nullptr);

    QString title() const { return m_title; }

private:
    QString m_title;
};
