#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

// The shape the login and maintenance screens share: the logo, a title and a
// short text, then a column of buttons, all centred and lifted a little above
// the middle of the window.
class NoticeScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kLogoSize = 64;
    static constexpr int kSpacing = 8;
    static constexpr int kBottomPadding = 48;
    // The title's column: within the smallest main window, with a margin.
    static constexpr int kTitleWidth = 440;

    // The message wraps within `textWidth`, the title within kTitleWidth (or
    // `textWidth` when wider).
    NoticeScreen(const QString &title, const QString &message, int textWidth, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }

protected:
    // Adds a button of at most `maxWidth`, as wide as that whenever the window allows.
    void addButton(QPushButton *button, int maxWidth);
    // Adds any other widget to the same column, as wide as `maxWidth` where there is room.
    void addRow(QWidget *widget, int maxWidth);
    // The widget that holds everything shown (the screen's own effects apply to it).
    QWidget *content() const { return m_content; }

private:
    QWidget *m_content;
    QVBoxLayout *m_column;
    QVBoxLayout *m_buttons;
    QLabel *m_title;
    QLabel *m_message;
};
