#pragma once

#include <QImage>
#include <QString>
#include <QUrl>
#include <QWidget>

class RemoteImageLoader;

// A round picture from the service (a user's avatar) with a stand-in while it
// loads, when it fails and when there is none: the initials on a faint accent
// disc, or a symbol. A late picture for an address it no longer shows is dropped.
class AvatarView : public QWidget
{
    Q_OBJECT
public:
    AvatarView(RemoteImageLoader &images, int diameter, QWidget *parent = nullptr);

    // Stand-ins, used until a picture is there.
    void setInitials(const QString &initials);
    void setSymbol(const QString &symbol, const QColor &color);

    // Loads the picture at `address`; an empty or unusable address keeps the stand-in.
    void setAddress(const QString &address);
    bool hasPicture() const { return !m_picture.isNull(); }
    QString initials() const { return m_initials; }

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    RemoteImageLoader &m_images;
    const int m_diameter;
    QString m_initials;
    QString m_symbol;
    QColor m_symbolColor;
    QUrl m_address;
    QImage m_picture;
};
