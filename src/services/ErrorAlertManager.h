#pragma once

#include "services/ActionAlert.h"
#include "services/ErrorContext.h"
#include "services/UserFacingError.h"

#include <QList>
#include <QObject>
#include <exception>
#include <optional>
#include <variant>

class Clock;
class ErrorReportingManager;

// The single alert state of the application: the one error or two-button
// question the root window shows now, and those waiting their turn. Every
// failure the user must see goes through showError(), which logs it (category
// "com.brisvel.macos.errors"), reports it when it carries an error and
// publishes it. One alert is on show at a time: a later one waits, in the order
// raised, until the user has answered (or its raiser has withdrawn) the one on
// show; a withdrawn alert that still waits is never shown. Questions raised
// before the shell marks the end of start-up are only logged. Titles, messages
// and descriptions are kept and logged only as ReadableText makes them (no
// control characters, bounded). Main thread only.
class ErrorAlertManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isStartupComplete READ isStartupComplete WRITE setStartupComplete)
public:
    // `clock` stamps each alert.
    ErrorAlertManager(ErrorReportingManager &reporting, Clock &clock, QObject *parent = nullptr);

    // Where the alerts are reported.
    ErrorReportingManager &reporting() const { return m_reporting; }

    // At most this many alerts wait behind the one on show. Failures come per
    // file, and a folder of thousands must not queue thousands of boxes. Past
    // it, what gives way (it was logged when raised) is the oldest waiting
    // error that a later alert repeats (same title, context, and domain and
    // code of its cause), else the oldest waiting error, else the new error
    // itself. A question is never dropped: it asks for a choice (a run's
    // account and its "Try Again"), and questions come one per run, not per file.
    static constexpr qsizetype kMaxWaitingAlerts = 50;

    // Each answers the id of the error it published.
    QUuid showError(const QString &title, const QString &message, const std::exception *error,
                    ErrorContext context);
    // An error that says all the alerts of `replaced` said, in the place of
    // the first of them still on show or waiting (see showActionAlertInPlaceOf).
    QUuid showErrorInPlaceOf(const QList<QUuid> &replaced, const QString &title, const QString &message,
                             const std::exception *error, ErrorContext context);
    // Makes the error of that id, on show or waiting, say `title` and `message`
    // from now on, in its place and under its id (the box on show is updated,
    // not replaced). Its first show was logged and reported: an update is
    // neither reported nor logged in full again (one short line). False, and
    // nothing shown, when that error is neither on show nor waiting any more.
    bool updateError(const QUuid &id, const QString &title, const QString &message, const std::exception *error,
                     ErrorContext context);
    // "Upload Failed" for one file.
    QUuid showUploadError(const QString &fileName, const std::exception &error);
    void showActionAlert(ActionAlert alert);
    // Publishes a question that says all the alerts of `replaced` said: it takes
    // the place of the first of them that is on show or waiting (on show at once
    // where one is on show), and the others go. With none of them left it waits
    // its turn like any other.
    void showActionAlertInPlaceOf(const QList<QUuid> &replaced, ActionAlert alert);
    // Takes back the error or the question of that id, on show or waiting (what
    // it said no longer holds); the others stay.
    void withdrawError(const QUuid &id);
    void withdrawActionAlert(const QUuid &id);
    // Whether the alert of that id is on show or waiting for its turn.
    bool isPending(const QUuid &id) const;
    qsizetype waitingCount() const { return m_waiting.size(); }

    const std::optional<UserFacingError> &currentError() const { return m_currentError; }
    const std::optional<ActionAlert> &currentActionAlert() const { return m_currentActionAlert; }
    // The presenter's buttons and the dismissal of an alert.
    void clearCurrentError();
    void clearCurrentActionAlert();

    bool isStartupComplete() const { return m_isStartupComplete; }
    void setStartupComplete(bool complete);

Q_SIGNALS:
    // Another error, or none, is on show.
    void currentErrorChanged();
    // The error on show kept its id but says something new (updateError()).
    void currentErrorUpdated();
    void currentActionAlertChanged();

private:
    static constexpr qsizetype kMaxTitleLength = 200;

    using Alert = std::variant<UserFacingError, ActionAlert>;
    static const QUuid &idOf(const Alert &alert);
    // Makes a question's text readable; false when start-up is not over (only logged then).
    bool admit(ActionAlert &alert) const;
    bool isShowing() const { return m_currentError || m_currentActionAlert; }
    // On show at once when nothing is, else at the end of the line.
    void enqueue(Alert alert);
    // Puts `alert` on show in place of what is, and tells who follows which changed.
    void putOnShow(std::optional<Alert> alert);
    // Takes the one on show away and shows the next in line.
    void showNext();
    void dropWaiting(const QUuid &id);
    // Makes room in a full line for `incoming`; false when `incoming` itself gives way.
    bool makeRoomFor(const Alert &incoming);
    // The error as shown: readable, bounded, stamped now, with a new id.
    UserFacingError readableError(const QString &title, const QString &message, const std::exception *error,
                                  ErrorContext context) const;
    // Logs, reports and makes the error of showError().
    UserFacingError makeError(const QString &title, const QString &message, const std::exception *error,
                              ErrorContext context);
    // Puts `alert` where the first of `replaced` is (on show or waiting) and drops the rest.
    void placeInstead(const QList<QUuid> &replaced, Alert alert);

    ErrorReportingManager &m_reporting;
    Clock &m_clock;
    std::optional<UserFacingError> m_currentError;
    std::optional<ActionAlert> m_currentActionAlert;
    QList<Alert> m_waiting;
    bool m_isStartupComplete = false;
};
