/*
 * Sends analytics events as single JSON POSTs, without a queue. initialize reads the write key and
 * base address, identify records the user and posts an identify, and track posts an event for that
 * user. Each send starts a coroutine that retries with doubling delays and counts itself in
 * m_deliveriesUnderWay until it ends; deliveryFinished is emitted when the retry loop ends by
 * itself. stop, also run by the destructor, aborts every running reply and wakes any waiting
 * sleep, so each coroutine sees m_stopped and ends. identify and track before initialize only log,
 * and reset then does nothing.
 */
#include "services/AnalyticsManager.h"

#include "BuildInfo.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/HttpClient.h"
#include "platform/InterruptibleSleep.h"
#include "services/api/DeploymentConfig.h"
#include "services/api/EndpointError.h"
#include "services/api/EnvironmentManager.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSysInfo>
#include <QUuid>
#include <chrono>
#include <cmath>
#include <memory>

namespace {

// Fixed names the pipeline knows this client and its destination by.
constexpr auto kLibraryName = "brisvel-desktop-http";
constexpr auto kIntegrationName = "Brisvel Data Pipelines";

// Example: "5.15" gives "5.15.0", with missing parts becoming 0. A version that does not start
// with a digit gives "0.0.0".
QString osVersion()
{
    // The kernel release, reduced to major.minor.patch ("6.1.0-18-amd64" -> "6.1.0").
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = pattern.match(QSysInfo::kernelVersion());
    if (!match.hasMatch())
        return QStringLiteral("0.0.0");
    const auto part = [&](int index) {
        const QString text = match.captured(index);
        return text.isEmpty() ? QStringLiteral("0") : text;
    };
    return part(1) + QLatin1Char('.') + part(2) + QLatin1Char('.') + part(3);
}

QString timestampText(const Clock &clock)
{
    // UTC in ISO 8601, used for both timestamp and sentAt of one payload.
    return clock.now().toUTC().toString(Qt::ISODate);
}

QString messageId()
{
    // A fresh id on each call: the prefix, then the UUID's 32 hex digits upper-cased with the
    // dashes removed.
    return QStringLiteral("ajs-next-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().remove(QLatin1Char('-'));
}

QJsonObject integrations()
{
    return QJsonObject{{QLatin1String(kIntegrationName), true}};
}

} // namespace

AnalyticsManager::AnalyticsManager(EnvironmentManager &environment, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_environment(environment)
    , m_clock(clock)
    , m_anonymousId(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower())
    // The write key travels in every request: never to another origin.
    // An event and its few bytes of answer, however they trickle, within twice
    // the silence allowed.
    , m_http(new HttpClient({.transferTimeout = std::chrono::milliseconds(kRequestTimeoutMs),
                             .redirects = QNetworkRequest::SameOriginRedirectPolicy,
                             .wholeTimeout = std::chrono::milliseconds(2 * kRequestTimeoutMs)},
                            this))
{
}

AnalyticsManager::~AnalyticsManager()
{
    // Here, while the deliveries can still see this object: once its children
    // go, a request's reply would be deleted without ever finishing.
    stop();
}

void AnalyticsManager::setRetryDelay(RetryDelay delay)
{
    m_retryDelay = std::move(delay);
}

void AnalyticsManager::stop()
{
    // Runs once, so later calls, the destructor's included, do nothing.
    if (m_stopped)
        return;
    m_stopped = true;
    // Each delivery resumes inside its abort() or the wake below, sees the stop
    // and ends; its reply is released once the abort is over.
    for (QNetworkReply *reply : m_http->findChildren<QNetworkReply *>()) {
        if (reply->isRunning())
            reply->abort();
    }
    // Wakes every interruptibleSleep tied to m_stopping, so delays end early.
    Q_EMIT m_stopping.woken();
}

void AnalyticsManager::initialize()
{
    // A second call keeps the first key and address, so an environment change after it is not
    // picked up.
    if (m_isInitialized) {
        Console::print(QStringLiteral("⚠️ Analytics already initialized"));
        return;
    }
    const AppEnvironment environment = m_environment.current();
    m_apiKey = EnvironmentManager::hosts(environment).analyticsWriteKey;

    QString base = DeploymentConfig::current().analyticsUrl.toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    m_baseURL = base + QStringLiteral("/v1");
    m_isInitialized = true;
}

void AnalyticsManager::identify(const Profile &user)
{
    if (!m_isInitialized) {
        Console::print(QStringLiteral("⚠️ Analytics not initialized, cannot identify user"));
        return;
    }
    const double now = m_clock.monotonicSeconds();
    // The same user within the window, measured on the monotonic clock, is skipped. Example:
    // identify at 10.0 s and again at 12.0 s for the same id skips the second one whenever the
    // window exceeds 2 s. A different user, or an expired window, sends.
    if (m_lastIdentifyTime && m_lastIdentifyUserId && *m_lastIdentifyUserId == user.id
        && now - *m_lastIdentifyTime < kIdentifyDeduplicationWindowSeconds) {
        Console::print(QStringLiteral("⏭️ Analytics: Skipping duplicate identify for user %1 (last identified %2s ago)")
                           .arg(user.id, QString::number(now - *m_lastIdentifyTime, 'f', 2)));
        return;
    }

    const QJsonObject traits{
        {QStringLiteral("userType"), QStringLiteral("customer")},
        {QStringLiteral("userId"), user.id},
        {QStringLiteral("first_name"), user.firstName},
        {QStringLiteral("last_name"), user.lastName},
        {QStringLiteral("email"), user.email},
    };
    sendIdentify(user.id, traits);

    // Recorded as soon as the post starts, whether or not it is delivered. track depends on
    // m_currentUserId from here on.
    m_currentUserId = user.id;
    m_lastIdentifyUserId = user.id;
    m_lastIdentifyTime = now;
    Console::print(QStringLiteral("✅ Analytics: User identified - %1 (ID: %2)").arg(user.email, user.id));
}

void AnalyticsManager::reset()
{
    if (!m_isInitialized)
        return;
    // Clears the user and the dedup memory, so the next identify of the same user is sent and
    // track refuses events until then.
    m_currentUserId.reset();
    m_lastIdentifyTime.reset();
    m_lastIdentifyUserId.reset();
    Console::print(QStringLiteral("✅ Analytics: User session ended"));
}

void AnalyticsManager::track(const QString &event, const QVariantMap &properties)
{
    if (!m_isInitialized) {
        Console::print(QStringLiteral("⚠️ Analytics not initialized, cannot track event: ") + event);
        return;
    }
    // Events are dropped, not kept, until identify has set a user.
    if (!m_currentUserId) {
        Console::print(QStringLiteral("⚠️ No user ID available, cannot track event: ") + event);
        Console::print(QStringLiteral("   Current userId: nil"));
        return;
    }

    const QString timestamp = timestampText(m_clock);
    const QJsonObject payload{
        {QStringLiteral("timestamp"), timestamp},
        {QStringLiteral("integrations"), integrations()},
        {QStringLiteral("userId"), *m_currentUserId},
        {QStringLiteral("anonymousId"), m_anonymousId},
        {QStringLiteral("event"), event},
        {QStringLiteral("type"), QStringLiteral("track")},
        {QStringLiteral("properties"), QJsonObject::fromVariantMap(properties)},
        {QStringLiteral("context"), context()},
        {QStringLiteral("messageId"), messageId()},
        {QStringLiteral("writeKey"), m_apiKey},
        {QStringLiteral("sentAt"), timestamp},
    };
    Console::print(QStringLiteral("📤 Sending track event: %1 for user: %2").arg(event, *m_currentUserId));
    send(m_baseURL + QStringLiteral("/t"), payload, event);
}

void AnalyticsManager::flush()
{
    // Nothing is buffered, since each event is posted at once, so there is nothing to flush.
    Console::print(QStringLiteral("🔄 Analytics: Flush called (direct HTTP sends immediately)"));
}

QString AnalyticsManager::userAgent()
{
    // Empty build values fall back to "1.0.0" and "1". Example: "Name/2.3.0 (build 41; Linux
    // 6.1.0)".
    const QString version = QString::fromLatin1(BuildInfo::kVersion);
    const QString build = QString::fromLatin1(BuildInfo::kBuildNumber);
    return QStringLiteral("%1/%2 (build %3; Linux %4)")
        .arg(QString::fromLatin1(BuildInfo::kProductName), version.isEmpty() ? QStringLiteral("1.0.0") : version,
             build.isEmpty() ? QStringLiteral("1") : build, osVersion());
}

QJsonObject AnalyticsManager::context() const
{
    return QJsonObject{
        {QStringLiteral("connection"), QStringLiteral("macos")},
        {QStringLiteral("library"),
         QJsonObject{{QStringLiteral("name"), QLatin1String(kLibraryName)}, {QStringLiteral("version"), QStringLiteral("custom")}}},
        {QStringLiteral("userAgent"), userAgent()},
        {QStringLiteral("locale"), QLocale::system().name()},
    };
}

void AnalyticsManager::sendIdentify(const QString &userId, const QJsonObject &traits)
{
    if (!m_isInitialized)
        return;
    const QString timestamp = timestampText(m_clock);
    // The same envelope as track, with traits in place of event and properties.
    const QJsonObject payload{
        {QStringLiteral("type"), QStringLiteral("identify")},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("traits"), traits},
        {QStringLiteral("timestamp"), timestamp},
        {QStringLiteral("integrations"), integrations()},
        {QStringLiteral("anonymousId"), m_anonymousId},
        {QStringLiteral("context"), context()},
        {QStringLiteral("messageId"), messageId()},
        {QStringLiteral("writeKey"), m_apiKey},
        {QStringLiteral("sentAt"), timestamp},
    };
    Console::print(QStringLiteral("📤 Sending identify for user: ") + userId);
    send(m_baseURL + QStringLiteral("/i"), payload, QStringLiteral("identify"));
}

void AnalyticsManager::send(const QString &path, const QJsonObject &payload, const QString &type)
{
    // After stop nothing new starts, and the counter stays untouched.
    if (m_stopped)
        return;
    const QUrl url(path, QUrl::StrictMode);
    const bool httpScheme = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    // Only absolute http or https addresses with a host are posted. Anything else is logged and
    // dropped before the counter moves.
    if (!url.isValid() || url.host().isEmpty() || !httpScheme) {
        Console::print(QStringLiteral("❌ Invalid URL: ") + path);
        return;
    }
    // Indented JSON; this one body is sent unchanged on every attempt.
    const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Indented);
    Console::print(QStringLiteral("🌐 Sending %1 to: %2").arg(type, path));
    // Counted before the coroutine starts, and each exit of sendWithRetry that still has this
    // object takes it off again. The task is not awaited, so send returns while the delivery goes
    // on.
    ++m_deliveriesUnderWay;
    sendWithRetry(url, body, type, kMaxAttempts);
}

QCoro::Task<> AnalyticsManager::sendWithRetry(QUrl url, QByteArray body, QString type, int maxAttempts)
{
    // Guards every await. Once the object is gone, the coroutine touches no member.
    QPointer<AnalyticsManager> self(this);
    const QString max = QString::number(maxAttempts);
    bool delivered = false;

    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        // Example with maxAttempts 3: a wait of 1 s after the first failure, 2 s after the second,
        // and the third failure ends the loop.
        const bool last = attempt == maxAttempts;
        const QString attemptText = QStringLiteral("Attempt %1/%2").arg(attempt).arg(maxAttempts);

        QNetworkRequest request = m_http->request(url);
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("User-Agent", userAgent().toUtf8());
        // Basic authentication with the write key as user and an empty password: the base64 of the
        // key followed by a colon.
        request.setRawHeader("Authorization", "Basic " + (m_apiKey + QLatin1Char(':')).toUtf8().toBase64());

        // Answers over kMaxAnswerBytes are cut off, which answerTooLarge reports below.
        HttpClient::Reply reply = m_http->post(request, body, kMaxAnswerBytes);
        auto answering = HttpClient::answered(reply.get());
        co_await std::move(answering);
        // The object is gone: return without touching the counter or any member.
        if (!self)
            co_return;
        // Stopped mid-request: the delivery comes off the count and ends without deliveryFinished.
        if (m_stopped) {
            --m_deliveriesUnderWay;
            co_return;
        }

        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Cut mid-answer (a time-out, a lost connection) as without one; a
        // refusal for its size goes by its status below.
        if (!statusAttribute.isValid()
            || (HttpClient::failedInTransfer(*reply) && !HttpClient::answerTooLarge(*reply))) {
            // A reply error is logged with its description. No error but no status counts as an
            // invalid response. Both are retried unless this was the last attempt.
            if (reply->error() != QNetworkReply::NoError) {
                const QString description = NetworkError::fromReply(*reply).description();
                Console::print(QStringLiteral("⚠️ %1 - %2 - Network error: %3").arg(type, attemptText, description));
                if (last) {
                    Console::print(QStringLiteral("❌ %1 - Failed after %2 attempts: %3").arg(type, max, description));
                    break;
                }
            } else {
                Console::print(QStringLiteral("⚠️ %1 - %2 - Invalid response").arg(type, attemptText));
                if (last)
                    break;
            }
            co_await retryDelay(attempt);
            if (!self)
                co_return;
            if (m_stopped) {
                --m_deliveriesUnderWay;
                co_return;
            }
            continue;
        }

        // From here on the server answered with a status. The body is read only so it can be
        // logged.
        const int status = statusAttribute.toInt();
        QString responseText;
        if (HttpClient::answerTooLarge(*reply)) {
            // The reply was cut off and closed: nothing of it is left to read.
            responseText = QStringLiteral("The answer was larger than %1 bytes").arg(kMaxAnswerBytes);
        } else if (const QString why = HttpClient::answerUnreadable(*reply); !why.isEmpty()) {
            responseText = QStringLiteral("The answer could not be read: ") + why;
        } else {
            QStringDecoder decoder(QStringDecoder::Utf8);
            responseText = decoder(HttpClient::answer(*reply));
            // Bytes that are not valid UTF-8 are logged as no body rather than as garbled text.
            if (decoder.hasError())
                responseText = QStringLiteral("No response body");
        }

        // Only 200 counts as delivered. Other 2xx and all 3xx statuses fall through to the retry
        // path.
        if (status == 200) {
            if (type == QLatin1String("identify")) {
                if (attempt >= 2)
                    Console::print(QStringLiteral("✅ %1 succeeded (attempt %2)").arg(type).arg(attempt));
            } else {
                Console::print(QStringLiteral("✅ %1 - HTTP 200 - Succeeded").arg(type));
                Console::print(QStringLiteral("   Response: ") + responseText);
            }
            delivered = true;
            break;
        }
        // A 4xx will not change on retry, so the loop ends at once, undelivered.
        if (status >= 400 && status <= 499) {
            Console::print(QStringLiteral("❌ %1 - HTTP %2 (client error, not retrying): %3")
                               .arg(type, QString::number(status), responseText));
            break;
        }
        Console::print(QStringLiteral("⚠️ %1 - %2 - HTTP %3: %4").arg(type, attemptText, QString::number(status), responseText));
        if (last) {
            // The final-failure line is logged only for 5xx; other statuses end after their
            // warning alone.
            if (status >= 500)
                Console::print(QStringLiteral("❌ %1 - Failed after %2 attempts").arg(type, max));
            break;
        }
        co_await retryDelay(attempt);
        if (!self)
            co_return;
        if (m_stopped) {
            --m_deliveriesUnderWay;
            co_return;
        }
    }
    // Reached by every break: success, a client error, or the last failed attempt.
    --m_deliveriesUnderWay;
    Q_EMIT deliveryFinished(type, delivered);
}

QCoro::Task<> AnalyticsManager::retryDelay(int attempt)
{
    // Doubling delay: attempt 1 waits 1.0 s, attempt 2 waits 2.0 s and attempt 3 waits 4.0 s.
    const double seconds = std::pow(2.0, attempt - 1);
    Console::print(QStringLiteral("   ⏳ Retrying in %1s...").arg(QString::number(seconds, 'f', 1)));
    // A delay set through setRetryDelay takes the place of the sleep and gets the seconds. The
    // stop wake does not reach it.
    if (m_retryDelay) {
        // Copied: the delay must not depend on this object surviving the wait.
        const RetryDelay delay = m_retryDelay;
        co_await delay(seconds);
        co_return;
    }
    // Ends at once when the manager stops.
    auto waiting = interruptibleSleep(std::chrono::milliseconds(qint64(std::llround(seconds * 1000.0))), &m_stopping,
                                      &Waker::woken);
    co_await std::move(waiting);
}
