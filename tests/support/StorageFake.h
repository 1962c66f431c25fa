#pragma once

#include "FakeService.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

// A multipart/form-data body as the storage received it.
struct ParsedForm
{
    bool wellFormed = false;
    QList<QPair<QByteArray, QByteArray>> fields; // in the order sent
    QByteArray fileFieldName;
    QByteArray fileName;
    QByteArray fileContentType;
    QByteArray fileBytes;
    bool fileIsLast = false; // nothing but the end marker after the file part

    static ParsedForm parse(const QByteArray &contentType, const QByteArray &body);
};

// Presigned storage on 127.0.0.1: part PUTs under "/parts/<object>/<n>" answered
// with a quoted ETag, form POSTs under "/form/<object>" parsed and kept. Faults
// are scripted per request; "holding" keeps every answer back until the test
// releases it, to watch how many requests are in flight and in which order they
// came.
class StorageFake : public QObject
{
    Q_OBJECT
public:
    explicit StorageFake(QObject *parent = nullptr);
    ~StorageFake() override;

    QUrl baseUrl() const { return m_service.baseUrl(); }
    FakeService &service() { return m_service; }

    // Presigned-looking addresses (with a signature query) of an object's parts
    // (numbered from 1) and of its form post.
    QStringList partUrls(const QString &object, int count) const;
    QString partUrl(const QString &object, int partNumber) const;
    QString formUrl(const QString &object) const;
    static QString signatureQuery() { return QStringLiteral("X-Amz-Signature=s3cr3tsig&X-Amz-Credential=AKIDEXAMPLE"); }

    // What arrived.
    QByteArray part(const QString &object, int partNumber) const { return m_parts.value(object).value(partNumber); }
    bool hasPart(const QString &object, int partNumber) const { return m_parts.value(object).contains(partNumber); }
    int partCount(const QString &object) const { return int(m_parts.value(object).size()); }
    // The parts of an object joined in part order.
    QByteArray assembled(const QString &object) const;
    ParsedForm form(const QString &object) const { return m_forms.value(object); }
    bool hasForm(const QString &object) const { return m_forms.contains(object); }
    QList<RecordedRequest> requests() const { return m_service.requests(); }
    QList<RecordedRequest> requests(const QByteArray &method, const QString &path) const
    {
        return m_service.requests(method, path);
    }
    QString etagFor(const QString &object, int partNumber) const;
    // Lets go of what arrived for an object (its parts and its form).
    void forget(const QString &object);
    // Decides the answer's status to each form post once it is kept (204 when
    // unset): a storage that checks what it was sent, or keeps it elsewhere.
    std::function<int(const QString &object)> acceptForm;

    // Faults, by path ("/parts/a/2", "/form/b"), taken in order before normal answers.
    void failNext(const QString &path, int status, int times = 1);
    void omitETagNext(const QString &path, int times = 1);
    void delayNext(const QString &path, int delayMs);
    void dropNext(const QString &path);
    // Takes the whole body, then never answers: the client sees silence.
    void stallAnswerNext(const QString &path);
    // Stops reading the next request's body after `afterBytes`: the client's send
    // stalls half-way.
    void stallBodyNext(const QString &path, qint64 afterBytes);
    int stalledBodies() const { return m_stalledBodies; }
    // Requests to a path whose head arrived, cut off or resent ones included.
    int startedCount(const QString &path) const { return m_started.value(path); }
    // Every body crosses one slow uplink of this many bytes per second, shared
    // by the requests sending at once; the rest of what the client wrote waits
    // in its kernel, unacknowledged (FakeService::setLinkRate).
    void setLinkRate(qint64 bytesPerSecond) { m_service.setLinkRate(bytesPerSecond); }
    // A body it stops reading stays mostly unacknowledged in the client's
    // kernel, even a small one (FakeService::setSmallReceiveBuffers).
    void setSmallReceiveBuffers(bool small) { m_service.setSmallReceiveBuffers(small); }
    // Any status for every request of a path (a permanent refusal).
    void alwaysAnswer(const QString &path, int status);
    // Takes every whole request of a path, keeps nothing and drops the
    // connection without an answer (a retry on a fresh connection included).
    void alwaysDrop(const QString &path);
    // Ends alwaysAnswer() and alwaysDrop() for the path: its requests are taken as usual again.
    void answerNormally(const QString &path);

    // Holding: answers are kept back until released, oldest first.
    void setHolding(bool holding);
    int heldCount() const { return int(m_held.size()); }
    QStringList heldPaths() const;
    void releaseOldest(int count = 1);
    void releaseAll();
    // Answers every held request with `status` instead of what it was to get.
    void refuseHeld(int status);
    // The held answer of one path; false when none is held.
    bool release(const QString &path);
    // Holds the answers of one path only, whether holding or not, until
    // released (release(), releaseAll()) one by one; the others go as usual.
    void holdPath(const QString &path) { m_heldPathsOnly.insert(path); }
    // The largest number of requests held at once, overall and per path prefix
    // ("/parts/a/" counts the parts of object a).
    int peakHeld() const { return m_peakHeld; }
    int peakHeld(const QString &prefix) const { return m_peakByPrefix.value(prefix); }
    void trackPeakFor(const QString &prefix) { m_peakByPrefix.insert(prefix, 0); }
    // Every storage request's path, in arrival order.
    QStringList arrivalOrder() const { return m_arrivals; }
    // Client connections open right now.
    int openConnections() const { return m_service.openConnections(); }

Q_SIGNALS:
    void requestHeld(const QString &path);

private:
    struct Held
    {
        QString path;
        FakeResponse response;
        std::shared_ptr<PendingReply> reply;
    };
    struct Script
    {
        QList<FakeResponse> next;
        std::optional<int> always;
        bool alwaysDrop = false;
    };

    void onRequest(const RecordedRequest &request, std::shared_ptr<PendingReply> reply);
    FakeResponse answerFor(const RecordedRequest &request);
    void updatePeaks();

    FakeService m_service;
    QHash<QString, QMap<int, QByteArray>> m_parts;
    QHash<QString, ParsedForm> m_forms;
    QHash<QString, Script> m_scripts;
    QStringList m_arrivals;
    bool m_holding = false;
    QList<Held> m_held;
    int m_peakHeld = 0;
    QHash<QString, int> m_peakByPrefix;
    QHash<QString, QList<qint64>> m_bodyStalls;
    int m_stalledBodies = 0;
    QHash<QString, int> m_started;
    QSet<QString> m_heldPathsOnly;
};
