#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;

// The shared row of the Capture One panel and its exporting bar: the logo in a
// rounded frame, a bold title over a status line, and a place at the right end
// for the row's control. 60 points high.
class CaptureOneRow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 60;
    static constexpr int kLogoSize = 32;

    explicit CaptureOneRow(int logoCornerRadius, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    QLabel *statusLabel() const { return m_status; }
    // Puts a widget left of the status text (the panel's dot).
    void setStatusLead(QWidget *lead);
    // Adds a control at the right end.
    void addTrailing(QWidget *control);

    // The logo clipped to a rounded square, outlined in the separator colour.
    static QPixmap logo(int cornerRadius, const QColor &outline, qreal devicePixelRatio);

private:
    QLabel *m_title;
    QLabel *m_status;
    QHBoxLayout *m_statusRow;
    QHBoxLayout *m_row;
};
