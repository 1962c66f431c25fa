#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>

class QIODevice;
class QNetworkReply;
class QNetworkRequest;

// Several QNetworkAccessManagers behind one send(). Qt 6.4 opens at most six
// connections per host and manager and has no setting for it, while the upload
// engine keeps ten parts and eight small files in flight: each request goes to
// the manager with the fewest requests under way, so the limits that hold are
// the callers' own, not Qt's.
class HttpClientPool : public QObject
{
    Q_OBJECT
public:
    enum class Cookies { Kept, Never };

    HttpClientPool(int managerCount, Cookies cookies, QObject *parent = nullptr);

    QNetworkReply *send(const QNetworkRequest &request, const QByteArray &verb,
                        const QByteArray &body = {});
    QNetworkReply *send(const QNetworkRequest &request, const QByteArray &verb, QIODevice *body);

    int managerCount() const { return int(m_managers.size()); }
    QList<QNetworkAccessManager *> managers() const;

private:
    struct Slot
    {
        QNetworkAccessManager *manager = nullptr;
        int inFlight = 0;
    };
    Slot &leastBusy();
    QNetworkReply *track(Slot &slot, QNetworkReply *reply);

    QList<Slot> m_managers;
};
