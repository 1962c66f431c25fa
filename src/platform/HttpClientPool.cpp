/*
 * Spreads requests over a fixed set of network access managers, all made at construction and owned
 * by the pool, sending each through the one with the fewest replies still unfinished. A
 * per-manager count rises when a reply is tracked and falls when its finished signal arrives; with
 * cookies set to Never, each manager's jar neither offers nor stores any cookie.
 */
#include "platform/HttpClientPool.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
// Storage requests must carry no cookies from earlier answers.
class NoCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};
} // namespace

HttpClientPool::HttpClientPool(int managerCount, Cookies cookies, QObject *parent)
    : QObject(parent)
{
    // A count of zero or below still makes one manager, so leastBusy() always has a first slot.
    for (int i = 0; i < qMax(1, managerCount); ++i) {
        auto *manager = new QNetworkAccessManager(this);
        if (cookies == Cookies::Never)
            manager->setCookieJar(new NoCookieJar(manager));
        m_managers.append({manager, 0});
    }
}

QList<QNetworkAccessManager *> HttpClientPool::managers() const
{
    QList<QNetworkAccessManager *> managers;
    for (const Slot &slot : m_managers)
        managers.append(slot.manager);
    return managers;
}

HttpClientPool::Slot &HttpClientPool::leastBusy()
{
    // Ties go to the earliest slot: with counts 2, 1, 1 the second is chosen.
    Slot *best = &m_managers.first();
    for (Slot &slot : m_managers) {
        if (slot.inFlight < best->inFlight)
            best = &slot;
    }
    return *best;
}

QNetworkReply *HttpClientPool::track(Slot &slot, QNetworkReply *reply)
{
    ++slot.inFlight;
    QNetworkAccessManager *manager = slot.manager;
    // The count falls only on finished; a reply that never finishes keeps its manager counted
    // busy.
    connect(reply, &QNetworkReply::finished, this, [this, manager] {
        for (Slot &s : m_managers) {
            if (s.manager == manager) {
                --s.inFlight;
                break;
            }
        }
    });
    return reply;
}

QNetworkReply *HttpClientPool::send(const QNetworkRequest &request, const QByteArray &verb,
                                    const QByteArray &body)
{
    Slot &slot = leastBusy();
    // A GET goes without a body: Qt applies a reply's read buffer limit
    // (setReadBufferSize) only to requests that have none.
    if (verb == "GET" && body.isEmpty())
        return track(slot, slot.manager->get(request));
    return track(slot, slot.manager->sendCustomRequest(request, verb, body));
}

QNetworkReply *HttpClientPool::send(const QNetworkRequest &request, const QByteArray &verb,
                                    QIODevice *body)
{
    Slot &slot = leastBusy();
    // A device body always goes out as a custom request, even for GET.
    return track(slot, slot.manager->sendCustomRequest(request, verb, body));
}
