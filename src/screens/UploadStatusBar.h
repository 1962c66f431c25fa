#pragma once

#include "screens/UploadStatusText.h"

#include <QColor>
#include <chrono>
#include <optional>
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;
class QVariantAnimation;

// The common shape of the status bars: a 60-point capsule track with a progress
// fill that is never narrower than a circle, a state symbol, a title over a
// subtitle, and a button or a percentage at the right end. Subclasses read
// their objects in refresh(), which runs a few times per second while the bar
// is shown (and at once when they ask), never on every byte sent.
class UploadStatusBar : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qreal shownProgress READ shownProgress NOTIFY shownProgressChanged)
public:
    static constexpr int kHeight = 60;
    static constexpr std::chrono::milliseconds kRefreshInterval{250};
    static constexpr std::chrono::milliseconds kProgressAnimation{300};

    QString title() const;
    QString subtitle() const;
    QString iconName() const { return m_iconName; }
    QColor iconColor() const { return m_iconColor; }
    QColor trackColor() const { return m_trackColor; }
    QColor fillColor() const { return m_fillColor; }
    // None while the fill is hidden.
    std::optional<qreal> fillProgress() const { return m_fillProgress; }
    // The fill's width as drawn now (it follows the progress over 0.3 s).
    qreal shownProgress() const { return m_shownProgress; }
    UploadStatusText::Trailing trailing() const { return m_trailing; }
    QPushButton *button() const { return m_button; }
    QLabel *percentLabel() const { return m_percent; }

    static QColor green();
    static QColor red();
    QColor accent() const;

    // Reads the observed objects again and shows what they say now.
    virtual void refresh() = 0;

Q_SIGNALS:
    void shownProgressChanged();

protected:
    UploadStatusBar(const QString &buttonText, QWidget *parent);

    // What refresh() hands to the bar.
    void setLook(const QString &icon, const QColor &iconColor, const QColor &trackColor);
    void setTexts(const QString &title, const QString &subtitle);
    // The fill in `color` at `progress`, or no fill.
    void setFill(std::optional<qreal> progress, const QColor &color);
    void setTrailing(UploadStatusText::Trailing trailing, const QString &percent);
    QLabel *iconLabel() const { return m_icon; }

    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_subtitle;
    QPushButton *m_button;
    QLabel *m_percent;
    QTimer *m_refresh;
    QVariantAnimation *m_progressAnimation;

    QString m_iconName;
    QColor m_iconColor;
    QColor m_trackColor;
    QColor m_fillColor;
    std::optional<qreal> m_fillProgress;
    qreal m_shownProgress = 0;
    UploadStatusText::Trailing m_trailing = UploadStatusText::Trailing::nothing;
};
