#pragma once

#include <QPainterPath>
#include <QString>
#include <chrono>
#include <QWidget>

class QPushButton;
class QVariantAnimation;

// The live folder's counter: the number of files streamed, at least four
// digits, framed by four rounded corner brackets whose gap follows the width of
// the number, and a button that names the folder and lets the user change it.
class StreamCounterView : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal kCornerRadius = 36;
    static constexpr qreal kLineWidth = 3;
    static constexpr qreal kTopBottomInset = 24;
    static constexpr qreal kGapPadding = 48;
    static constexpr qreal kDigitAdvance = 57.6;
    static constexpr qreal kFrameInset = 8;
    static constexpr qreal kMinimumMiddle = 48;
    static constexpr int kCounterPixelSize = 96;
    static constexpr std::chrono::milliseconds kCountAnimation{250};

    // Which corner a bracket draws.
    enum class Corner { topLeading, topTrailing, bottomLeading, bottomTrailing };

    explicit StreamCounterView(QWidget *parent = nullptr);

    int count() const { return m_count; }
    void setCount(int count);
    // Null: no folder button.
    void setFolderName(const QString &name);
    QPushButton *folderButton() const { return m_folderButton; }

    // "0007", "12345".
    static QString counterText(int count);
    // The space between a row's two brackets for this counter text.
    static qreal gapWidth(const QString &counterText);
    // A bracket's path inside its cell: its arms run the cell's full width and
    // height, the corner rounded with `radius`.
    static QPainterPath bracketPath(Corner corner, const QSizeF &cell, qreal radius);

Q_SIGNALS:
    void folderSelectRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_count = 0;
    int m_previousCount = 0;
    qreal m_fade = 1;
    QPushButton *m_folderButton;
    QVariantAnimation *m_countAnimation;
};
