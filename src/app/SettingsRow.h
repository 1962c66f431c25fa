#pragma once

#include <QFont>
#include <QHBoxLayout>
#include <QWidget>

// The shared part of a settings row: icon, title and subtitle on the left, the
// control on the right.
class SettingsRow : public QWidget
{
    Q_OBJECT
public:
    SettingsRow(const QString &icon, const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    QString icon() const { return m_icon; }
    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }

    // `base` at `scale` times its size, in the given weight.
    static QFont scaledFont(const QFont &base, qreal scale, QFont::Weight weight);

protected:
    void setControl(QWidget *control);

private:
    QString m_icon;
    QString m_title;
    QString m_subtitle;
    QHBoxLayout *m_layout;
};
