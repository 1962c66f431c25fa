/*
 * Keeps one alert on show and a bounded line of waiting ones. Errors and questions reach enqueue
 * or placeInstead through makeError or admit. enqueue shows an alert at once when nothing is on
 * show; otherwise it appends it, and when the line is full it first asks makeRoomFor to drop one.
 * putOnShow decides which of m_currentError and m_currentActionAlert holds a value, and it emits
 * the change signals. Clearing, withdrawing and replacing all end in showNext, dropWaiting or
 * putOnShow.
 */
#include "services/ErrorAlertManager.h"

#include "platform/Clock.h"
#include "platform/ReadableText.h"
#include "services/ErrorReportingManager.h"

#include <QLoggingCategory>

#include <algorithm>

// The alert lines: the application's identifier and "errors".
Q_LOGGING_CATEGORY(lcErrors, "com.brisvel.macos.errors")

ErrorAlertManager::ErrorAlertManager(ErrorReportingManager &reporting, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_reporting(reporting)
    , m_clock(clock)
{
}

// The id is taken before the move because enqueue may give the new error up when the line is full;
// the caller still gets an id, and isPending answers false for it.
QUuid ErrorAlertManager::showError(const QString &title, const QString &message, const std::exception *error,
                                   ErrorContext context)
{
    UserFacingError made = makeError(title, message, error, context);
    const QUuid id = made.id;
    enqueue(std::move(made));
    return id;
}

// placeInstead puts the error on show, into a replaced one's slot, or through enqueue; only that
// last path can give it up on a full line.
QUuid ErrorAlertManager::showErrorInPlaceOf(const QList<QUuid> &replaced, const QString &title, const QString &message,
                                            const std::exception *error, ErrorContext context)
{
    UserFacingError made = makeError(title, message, error, context);
    const QUuid id = made.id;
    placeInstead(replaced, std::move(made));
    return id;
}

// Gives the alert a fresh id and the clock's current time. The cause keeps errorInfoOf's domain
// and code, and only its description is made readable.
UserFacingError ErrorAlertManager::readableError(const QString &rawTitle, const QString &rawMessage,
                                                 const std::exception *error, ErrorContext context) const
{
    // Titles and messages carry outside text (file names, what a server or a
    // script said): shown and logged only in readable, bounded form.
    std::optional<ErrorInfo> underlying;
    // Without an exception the alert has no cause; makeRoomFor then treats it as repeating only
    // other errors that also lack one.
    if (error) {
        underlying = errorInfoOf(*error);
        underlying->description = ReadableText::lines(underlying->description);
    }
    return UserFacingError{QUuid::createUuid(), ReadableText::line(rawTitle, kMaxTitleLength),
                           ReadableText::lines(rawMessage), underlying, context, m_clock.now()};
}

UserFacingError ErrorAlertManager::makeError(const QString &rawTitle, const QString &rawMessage,
                                             const std::exception *error, ErrorContext context)
{
    UserFacingError made = readableError(rawTitle, rawMessage, error, context);
    const QString &title = made.title;
    const QString &message = made.message;
    if (error) {
        // Titles, messages and descriptions carry file names: never part of the format.
        qCCritical(lcErrors, "❌ %s: %s - Details: %s", qUtf8Printable(title),
                   qUtf8Printable(ReadableText::line(message)),
                   qUtf8Printable(ReadableText::line(made.underlyingError->description)));
        // The report is built from the original exception, which errorInfoOf converts again in
        // ErrorReportingManager. It does not use the readable description kept on the alert.
        m_reporting.captureError(
            *error, {{QStringLiteral("user_message"), message}, {QStringLiteral("title"), title}},
            {{QStringLiteral("error_context"), ErrorContexts::rawValue(context)},
             {QStringLiteral("user_facing"), QStringLiteral("true")}});
    } else {
        qCCritical(lcErrors, "❌ %s: %s", qUtf8Printable(title), qUtf8Printable(ReadableText::line(message)));
    }
    return made;
}

// Searches the error on show first, then the waiting errors by id. Questions never match, because
// only UserFacingError entries are compared.
bool ErrorAlertManager::updateError(const QUuid &id, const QString &title, const QString &message,
                                     const std::exception *error, ErrorContext context)
{
    if (id.isNull())
        return false;
    UserFacingError *target = m_currentError && m_currentError->id == id ? &*m_currentError : nullptr;
    for (qsizetype i = 0; !target && i < m_waiting.size(); ++i) {
        auto *waiting = std::get_if<UserFacingError>(&m_waiting[i]);
        if (waiting && waiting->id == id)
            target = waiting;
    }
    if (!target)
        return false;
    // The same alert saying more (files joining it as they come): its first
    // show was logged and reported in full; each update would repeat it.
    UserFacingError made = readableError(title, message, error, context);
    qCInfo(lcErrors, "↻ %s: updated", qUtf8Printable(made.title));
    // readableError made a new id; restoring the old one keeps isPending, withdrawError and
    // placeInstead finding this alert.
    made.id = id;
    // Stamped when first raised: it is the same alert.
    made.timestamp = target->timestamp;
    // Decided before the move, while target still points into m_currentError or m_waiting. Only a
    // change to the box on show needs currentErrorUpdated; a waiting error is just rewritten in
    // place.
    const bool onShow = target == (m_currentError ? &*m_currentError : nullptr);
    *target = std::move(made);
    if (onShow)
        Q_EMIT currentErrorUpdated();
    return true;
}

// Example: fileName "a.jpg" gives the message "Failed to upload a.jpg. Please try again." in the
// Upload context.
QUuid ErrorAlertManager::showUploadError(const QString &fileName, const std::exception &error)
{
    return showError(QStringLiteral("Upload Failed"),
                     QStringLiteral("Failed to upload ") + fileName + QStringLiteral(". Please try again."), &error,
                     ErrorContext::Upload);
}

// The text is cleaned before the start-up check, so the suppression log line shows the bounded
// title. A suppressed question is never queued and does not appear once start-up completes.
bool ErrorAlertManager::admit(ActionAlert &alert) const
{
    alert.title = ReadableText::line(alert.title, kMaxTitleLength);
    alert.message = ReadableText::lines(alert.message);
    if (!m_isStartupComplete) {
        qCCritical(lcErrors, "⚠️ Alert suppressed during startup: %s", qUtf8Printable(alert.title));
        return false;
    }
    return true;
}

void ErrorAlertManager::showActionAlert(ActionAlert alert)
{
    if (admit(alert))
        enqueue(std::move(alert));
}

void ErrorAlertManager::showActionAlertInPlaceOf(const QList<QUuid> &replaced, ActionAlert alert)
{
    if (admit(alert))
        placeInstead(replaced, std::move(alert));
}

// Removes every waiting alert whose id is in replaced and remembers the index of the first.
// Removal shifts later entries left, so that index is exactly where the new alert belongs.
// Example: waiting [A, R1, B, R2] with replaced {R1, R2} becomes [A, new, B]. When a replaced
// alert is on show, the new one takes over the screen through putOnShow instead.
void ErrorAlertManager::placeInstead(const QList<QUuid> &replaced, Alert alert)
{
    const bool onShow = (m_currentError && replaced.contains(m_currentError->id))
        || (m_currentActionAlert && replaced.contains(m_currentActionAlert->id));
    qsizetype place = -1;
    for (qsizetype i = 0; i < m_waiting.size();) {
        if (replaced.contains(idOf(m_waiting.at(i)))) {
            if (place < 0)
                place = i;
            m_waiting.removeAt(i);
        } else {
            ++i;
        }
    }
    if (onShow)
        putOnShow(std::move(alert));
    else if (place >= 0)
        m_waiting.insert(place, std::move(alert));
    else
        enqueue(std::move(alert));
}

// Advances the line only when an error is on show; while a question is on show, this call does
// nothing.
void ErrorAlertManager::clearCurrentError()
{
    if (m_currentError)
        showNext();
}

void ErrorAlertManager::clearCurrentActionAlert()
{
    if (m_currentActionAlert)
        showNext();
}

// An id not on show is removed from the line whatever kind it names, since dropWaiting matches by
// id alone.
void ErrorAlertManager::withdrawError(const QUuid &id)
{
    if (id.isNull())
        return;
    if (m_currentError && m_currentError->id == id)
        showNext();
    else
        dropWaiting(id);
}

void ErrorAlertManager::withdrawActionAlert(const QUuid &id)
{
    if (id.isNull())
        return;
    if (m_currentActionAlert && m_currentActionAlert->id == id)
        showNext();
    else
        dropWaiting(id);
}

bool ErrorAlertManager::isPending(const QUuid &id) const
{
    if (id.isNull())
        return false;
    if ((m_currentError && m_currentError->id == id) || (m_currentActionAlert && m_currentActionAlert->id == id))
        return true;
    return std::any_of(m_waiting.cbegin(), m_waiting.cend(), [&id](const Alert &alert) { return idOf(alert) == id; });
}

// Both alternatives carry an id member, so one generic lambda serves. The returned reference lives
// only as long as the variant it points into.
const QUuid &ErrorAlertManager::idOf(const Alert &alert)
{
    return std::visit([](const auto &shown) -> const QUuid & { return shown.id; }, alert);
}

// makeRoomFor may accept a question without freeing a slot, so the line can grow past
// kMaxWaitingAlerts while only questions wait.
void ErrorAlertManager::enqueue(Alert alert)
{
    if (!isShowing()) {
        putOnShow(std::move(alert));
        return;
    }
    if (m_waiting.size() >= kMaxWaitingAlerts && !makeRoomFor(alert))
        return;
    m_waiting.append(std::move(alert));
}

// Scans the waiting errors oldest first and drops the first one that the incoming alert, or any
// alert behind it, repeats. Example: with [E1 "Upload Failed", Q, E2 "Upload Failed"] and the same
// cause, E1 goes. With no repeat, the oldest waiting error goes; only when no error waits is an
// incoming error refused.
bool ErrorAlertManager::makeRoomFor(const Alert &incoming)
{
    // A question never repeats anything. Two errors match on title and context, then on whether
    // each has a cause, and then on that cause's domain and code.
    const auto repeats = [](const Alert &later, const UserFacingError &error) {
        const auto *same = std::get_if<UserFacingError>(&later);
        if (!same || same->title != error.title || same->context != error.context)
            return false;
        // One title may tell of several causes (a live folder gone, a file given up).
        const std::optional<ErrorInfo> &cause = same->underlyingError;
        const std::optional<ErrorInfo> &other = error.underlyingError;
        return cause.has_value() == other.has_value()
            && (!cause || (cause->domain == other->domain && cause->code == other->code));
    };
    const auto giveUp = [](const Alert &dropped) {
        qCWarning(lcErrors, "⚠️ Too many alerts waiting, one given up: %s",
                  qUtf8Printable(std::visit([](const auto &shown) { return shown.title; }, dropped)));
    };
    // The oldest error a later one says again: nothing the user would learn is lost.
    qsizetype oldestError = -1;
    for (qsizetype i = 0; i < m_waiting.size(); ++i) {
        const auto *error = std::get_if<UserFacingError>(&m_waiting.at(i));
        if (!error)
            continue;
        if (oldestError < 0)
            oldestError = i;
        // The incoming alert counts as later than every waiting one, since it would join the end
        // of the line.
        bool repeated = repeats(incoming, *error);
        for (qsizetype later = i + 1; !repeated && later < m_waiting.size(); ++later)
            repeated = repeats(m_waiting.at(later), *error);
        if (repeated) {
            giveUp(m_waiting.takeAt(i));
            return true;
        }
    }
    if (oldestError >= 0) {
        giveUp(m_waiting.takeAt(oldestError));
        return true;
    }
    // Only questions wait: they all stay, and a new error gives way.
    if (std::holds_alternative<UserFacingError>(incoming)) {
        giveUp(incoming);
        return false;
    }
    return true;
}

// Clears both slots first, so at most one alert is on show; an empty alert just clears the screen.
// Each signal fires when its slot held something before or holds something now, so an error
// replacing an error still signals.
void ErrorAlertManager::putOnShow(std::optional<Alert> alert)
{
    const bool hadError = m_currentError.has_value();
    const bool hadQuestion = m_currentActionAlert.has_value();
    m_currentError.reset();
    m_currentActionAlert.reset();
    if (alert) {
        if (auto *error = std::get_if<UserFacingError>(&*alert))
            m_currentError = std::move(*error);
        else
            m_currentActionAlert = std::move(std::get<ActionAlert>(*alert));
    }
    // Told only once all is in place: a listener that raises an alert now finds
    // one on show and queues behind it.
    if (hadError || m_currentError)
        Q_EMIT currentErrorChanged();
    if (hadQuestion || m_currentActionAlert)
        Q_EMIT currentActionAlertChanged();
}

// With an empty line this clears whatever is on show, of either kind.
void ErrorAlertManager::showNext()
{
    std::optional<Alert> next;
    if (!m_waiting.isEmpty())
        next = m_waiting.takeFirst();
    putOnShow(std::move(next));
}

// Only the line is touched; an alert on show with this id stays.
void ErrorAlertManager::dropWaiting(const QUuid &id)
{
    m_waiting.removeIf([&id](const Alert &alert) { return idOf(alert) == id; });
}

// Setting it back to false makes admit suppress questions again; questions already on show or
// waiting stay.
void ErrorAlertManager::setStartupComplete(bool complete)
{
    m_isStartupComplete = complete;
}
