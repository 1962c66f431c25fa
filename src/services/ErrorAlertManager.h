#pragma once

#include "services/ActionAlert.h"
#include "services/ErrorContext.h"
#include "services/UserFacingError.h"

#include <QObject>
#include <exception>
#include <optional>

class Clock;
class ErrorReportingManager;

// The single alert state of the application: the error and the two-button
// question the root window shows now. Every failure the user must see goes
// through showError(), which logs it (category "com.brisvel.macos.errors"),
// reports it when it carries an error and publishes it; only the newest error
// and the newest question are kept. Questions are held back (only logged) until
// the shell marks the end of start-up. Titles, messages and descriptions are
// kept and logged only as ReadableText makes them (no control characters,
// bounded). Main thread only.
class ErrorAlertManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isStartupComplete READ isStartupComplete WRITE setStartupComplete)
public:
    // `clock` stamps each alert.
    ErrorAlertManager(ErrorReportingManager &reporting, Clock &clock, QObject *parent = nullptr);

    // Where the alerts are reported.
    ErrorReportingManager &reporting() const { return m_reporting; }

    // Each answers the id of the error it published.
    QUuid showError(const QString &title, const QString &message, const std::exception *error,
                    ErrorContext context);
    // "Upload Failed" for one file.
    QUuid showUploadError(const QString &fileName, const std::exception &error);
    void showActionAlert(ActionAlert alert);
    // Takes back the error or the question of that id while it is still the
    // one shown (what it said no longer holds); a newer one stays.
    void withdrawError(const QUuid &id);
    void withdrawActionAlert(const QUuid &id);

    const std::optional<UserFacingError> &currentError() const { return m_currentError; }
    const std::optional<ActionAlert> &currentActionAlert() const { return m_currentActionAlert; }
    // The presenter's buttons and the dismissal of an alert.
    void clearCurrentError();
    void clearCurrentActionAlert();

    bool isStartupComplete() const { return m_isStartupComplete; }
    void setStartupComplete(bool complete);

Q_SIGNALS:
    void currentErrorChanged();
    void currentActionAlertChanged();

private:
    static constexpr qsizetype kMaxTitleLength = 200;

    ErrorReportingManager &m_reporting;
    Clock &m_clock;
    std::optional<UserFacingError> m_currentError;
    std::optional<ActionAlert> m_currentActionAlert;
    bool m_isStartupComplete = false;
};
