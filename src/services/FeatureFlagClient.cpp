#include "services/FeatureFlagClient.h"

#include "platform/HttpClient.h"
#include "platform/ReadableText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

Q_LOGGING_CATEGORY(lcFlagClient, "brisvel.services.featureflagclient")

namespace {

bool isTruthy(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool: return value.toBool();
    case QJsonValue::Double: return value.toDouble() != 0.0;
    case QJsonValue::String: return !value.toString().isEmpty();
    case QJsonValue::Array:
    case QJsonValue::Object: return true;
    default: return false; // null, undefined
    }
}

// A rule that targets users, splits traffic or runs an experiment cannot match
// without attributes; only an unconditional forced value applies.
bool isUnconditionalForce(const QJsonObject &rule)
{
    static const char *const targetingKeys[] = {"condition", "parentConditions", "coverage", "range",
                                                "filters", "namespace", "variations", "hashAttribute"};
    if (!rule.contains(QLatin1String("force")))
        return false;
    for (const char *key : targetingKeys) {
        if (rule.contains(QLatin1String(key)))
            return false;
    }
    return true;
}

} // namespace

FeatureFlagClient::FeatureFlagClient(QUrl apiHost, QString clientKey, RefreshHandler onRefresh,
                                     FeatureFlagTimings timings, QObject *parent)
    : QObject(parent)
    , m_apiHost(std::move(apiHost))
    , m_clientKey(std::move(clientKey))
    , m_onRefresh(std::move(onRefresh))
    , m_timings(timings)
    // No transfer time-out: the stream stays open, and the fetch keeps its own
    // deadline. The client key is no credential; redirects follow Qt's default.
    , m_http(new HttpClient({std::chrono::milliseconds::zero(), QNetworkRequest::NoLessSafeRedirectPolicy}, this))
    , m_reconnectDelay(timings.reconnectFirstDelay)
{
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &FeatureFlagClient::openStream);
}

FeatureFlagClient::~FeatureFlagClient()
{
    // abort() emits finished at once; the handlers see the flag and do nothing.
    m_released = true;
    m_onRefresh = nullptr;
    m_reconnectTimer.stop();
    if (m_fetch)
        m_fetch->abort();
    if (m_stream)
        m_stream->abort();
}

void FeatureFlagClient::start()
{
    fetchFeatures();
}

bool FeatureFlagClient::isOn(const QString &featureKey) const
{
    const QJsonValue feature = m_features.value(featureKey);
    if (!feature.isObject())
        return false;
    const QJsonObject definition = feature.toObject();
    for (const QJsonValue &rule : definition.value(QLatin1String("rules")).toArray()) {
        if (rule.isObject() && isUnconditionalForce(rule.toObject()))
            return isTruthy(rule.toObject().value(QLatin1String("force")));
    }
    return isTruthy(definition.value(QLatin1String("defaultValue")));
}

QUrl FeatureFlagClient::addressOf(const QString &prefix) const
{
    return HttpClient::joinPath(m_apiHost, prefix + QString::fromLatin1(QUrl::toPercentEncoding(m_clientKey)));
}

void FeatureFlagClient::fetchFeatures()
{
    if (m_released || m_fetch)
        return;
    QNetworkRequest request = m_http->request(addressOf(QStringLiteral("/api/features/")));
    request.setRawHeader("Accept", "application/json");
    // Released when it ends (deleteLater in its handlers).
    QNetworkReply *reply = m_http->get(request, kMaxDocumentBytes).release();
    m_fetch = reply;
    m_streamUpdatedDuringFetch = false;

    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    auto timedOut = std::make_shared<bool>(false);
    connect(deadline, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    HttpClient::whenAnswered(reply, this, [this, reply, timedOut] { finishFetch(reply, *timedOut); });
    deadline->start(m_timings.fetchTimeout);
}

void FeatureFlagClient::finishFetch(QNetworkReply *reply, bool timedOut)
{
    reply->deleteLater();
    if (m_released)
        return;
    m_fetch = nullptr;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool success = false;
    if (timedOut)
        qCWarning(lcFlagClient, "Fetching the features timed out");
    else if (HttpClient::answerTooLarge(*reply))
        qCWarning(lcFlagClient, "Fetching the features failed: the answer is larger than %lld bytes",
                  qint64(kMaxDocumentBytes));
    else if (status != 200 || HttpClient::failedInTransfer(*reply))
        qCWarning(lcFlagClient, "Fetching the features failed: status %d, error %d", status, int(reply->error()));
    else if (const QString why = HttpClient::answerUnreadable(*reply); !why.isEmpty())
        qCWarning(lcFlagClient, "Fetching the features failed: %s", qPrintable(why));
    else if (m_streamUpdatedDuringFetch)
        // The stream brought a document while this answer was on its way; the
        // answer may predate it, and any change after it comes by the stream.
        success = true;
    else
        success = applyDocument(HttpClient::answer(*reply));

    const bool streamRunning = m_stream || m_reconnectTimer.isActive();
    refreshed(success);
    if (!m_released && !streamRunning)
        openStream();
}

bool FeatureFlagClient::applyDocument(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    const QJsonValue features = document.object().value(QLatin1String("features"));
    if (!document.isObject() || !features.isObject()) {
        qCWarning(lcFlagClient, "The features document cannot be read");
        return false;
    }
    m_features = features.toObject();
    return true;
}

void FeatureFlagClient::refreshed(bool success)
{
    // A copy: the handler may release this client.
    if (RefreshHandler handler = m_onRefresh)
        handler(success);
}

void FeatureFlagClient::openStream()
{
    if (m_released || m_stream)
        return;
    QNetworkRequest request = m_http->request(addressOf(QStringLiteral("/sub/")));
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Cache-Control", "no-cache");
    // The stream's limits count what arrives: with compression Qt would unpack
    // out of sight, and an endless compressed line would never reach them.
    request.setRawHeader("Accept-Encoding", "identity");
    // Released when it ends (deleteLater in its handlers).
    QNetworkReply *reply = m_http->get(request).release();
    // Qt holds no more than a piece ahead of readStream(), however late this
    // thread reads.
    reply->setReadBufferSize(kStreamPieceBytes);
    m_stream = reply;
    m_streamOpened = false;
    m_streamBuffer.clear();
    m_scanFrom = 0;
    m_eventName.clear();
    m_eventData.clear();
    m_eventHasData = false;
    connect(reply, &QNetworkReply::metaDataChanged, this, &FeatureFlagClient::streamAnswered);
    connect(reply, &QNetworkReply::readyRead, this, &FeatureFlagClient::readStream);
    connect(reply, &QNetworkReply::finished, this, &FeatureFlagClient::streamEnded);
}

void FeatureFlagClient::readStream()
{
    if (m_released || !m_stream)
        return;
    if (!m_streamOpened && !streamAnswered())
        return; // an error answer: its end schedules the next attempt
    if (const QByteArray coding = m_stream->rawHeader("Content-Encoding").trimmed().toLower();
        !coding.isEmpty() && coding != "identity") {
        // Asked for as it is: compressed, its lines could not be told apart.
        qCWarning(lcFlagClient, "The update stream came compressed (%s) though it was asked for as it is; reconnecting",
                  qPrintable(ReadableText::line(QString::fromLatin1(coding), 40)));
        cutOffStream();
        return;
    }
    // A piece at a time, each judged against the line limit before the next
    // is taken.
    while (m_stream && m_stream->bytesAvailable() > 0) {
        m_streamBuffer += m_stream->read(kStreamPieceBytes);
        if (!takeLines())
            return; // the stream was cut off, or this client released
        if (m_streamBuffer.size() > kMaxLineBytes) {
            qCWarning(lcFlagClient, "The update stream sent a line longer than %lld bytes; reconnecting",
                      qint64(kMaxLineBytes));
            cutOffStream();
            return;
        }
    }
}

bool FeatureFlagClient::takeLines()
{
    // Each byte is looked at once: lines are taken from lineStart on, and
    // the consumed part is dropped once per piece.
    qsizetype lineStart = 0;
    const qsizetype size = m_streamBuffer.size();
    const char *const data = m_streamBuffer.constData();
    for (qsizetype i = m_scanFrom; i < size; ++i) {
        i = std::find_if(data + i, data + size, [](char c) { return c == '\n' || c == '\r'; }) - data;
        if (i == size)
            break;
        const char c = data[i];
        if (c == '\r' && i + 1 == size) {
            // May still be followed by its LF: decided at the next read.
            m_scanFrom = i;
            break;
        }
        const QByteArray line = m_streamBuffer.sliced(lineStart, i - lineStart);
        if (c == '\r' && m_streamBuffer.at(i + 1) == '\n')
            ++i;
        lineStart = i + 1;
        m_scanFrom = lineStart;
        if (!takeLine(line))
            return false;
    }
    if (m_scanFrom < size && m_streamBuffer.at(size - 1) != '\r')
        m_scanFrom = size;
    m_streamBuffer.remove(0, lineStart);
    m_scanFrom -= lineStart;
    return true;
}

bool FeatureFlagClient::streamAnswered()
{
    if (m_released || !m_stream || m_streamOpened)
        return m_streamOpened;
    if (m_stream->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return false;
    m_streamOpened = true;
    // Whatever changed while no stream was open (before the first one too, or
    // while attempts failed) was missed: fetch the document again.
    fetchFeatures();
    return true;
}

bool FeatureFlagClient::takeLine(const QByteArray &line)
{
    if (line.isEmpty()) {
        dispatchEvent();
        return !m_released && m_stream;
    }
    if (line.startsWith(':'))
        return true; // comment, used as keep-alive
    const qsizetype colon = line.indexOf(':');
    const QByteArray field = colon < 0 ? line : line.left(colon);
    QByteArrayView value = colon < 0 ? QByteArrayView() : QByteArrayView(line).sliced(colon + 1);
    if (value.startsWith(' '))
        value = value.sliced(1);
    if (field == "event") {
        m_eventName = QString::fromUtf8(value);
    } else if (field == "data") {
        if (m_eventData.size() + value.size() + 1 > kMaxEventBytes) {
            qCWarning(lcFlagClient, "The update stream sent an event larger than %lld bytes; reconnecting",
                      qint64(kMaxEventBytes));
            cutOffStream();
            return false;
        }
        m_eventData.append(value);
        m_eventData.append('\n');
        m_eventHasData = true;
    }
    return true;
}

void FeatureFlagClient::cutOffStream()
{
    // Counted as a failed attempt, so a host that keeps doing it is asked
    // ever more rarely; the end handler schedules the next attempt.
    m_streamOpened = false;
    m_streamBuffer.clear();
    m_scanFrom = 0;
    m_eventData.clear();
    if (m_stream)
        m_stream->abort();
}

void FeatureFlagClient::dispatchEvent()
{
    const QString name = m_eventName;
    QByteArray data = m_eventData;
    const bool hasData = m_eventHasData;
    m_eventName.clear();
    m_eventData.clear();
    m_eventHasData = false;
    if (!hasData)
        return;
    data.chop(1); // the last line's newline
    if (name != QLatin1String("features"))
        return;
    if (applyDocument(data)) {
        m_streamUpdatedDuringFetch = m_fetch != nullptr;
        refreshed(true);
    }
}

void FeatureFlagClient::streamEnded()
{
    if (m_released)
        return;
    if (m_stream)
        m_stream->deleteLater();
    m_stream = nullptr;
    // A stream that was open starts the back-off afresh; each failed attempt
    // doubles the wait before the next.
    if (m_streamOpened)
        m_reconnectDelay = m_timings.reconnectFirstDelay;
    const std::chrono::milliseconds wait = m_reconnectDelay;
    m_reconnectDelay = std::min(wait * 2, m_timings.reconnectMaxDelay);
    qCInfo(lcFlagClient, "The update stream ended; reopening in %lld ms", qint64(wait.count()));
    m_reconnectTimer.start(wait);
}
