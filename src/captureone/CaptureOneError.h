#pragma once

#include "platform/AppError.h"
#include "platform/ReadableText.h"

#include <QString>
#include <exception>

// Every failure of the Capture One bridge, with the text a user sees.
class CaptureOneError : public AppError
{
public:
    enum class Kind { scriptExecutionFailed, notRunning, noDocument, parseError, permissionDenied };

    // The message mostly carries what the script tool or Capture One said:
    // kept as one readable, bounded line.
    static CaptureOneError scriptExecutionFailed(const QString &message)
    {
        return CaptureOneError(Kind::scriptExecutionFailed, ReadableText::line(message));
    }
    static CaptureOneError notRunning() { return CaptureOneError(Kind::notRunning); }
    static CaptureOneError noDocument() { return CaptureOneError(Kind::noDocument); }
    static CaptureOneError parseError() { return CaptureOneError(Kind::parseError); }
    static CaptureOneError permissionDenied() { return CaptureOneError(Kind::permissionDenied); }

    Kind kind() const { return m_kind; }
    // The text scriptExecutionFailed carries; empty for the other kinds.
    QString message() const { return m_message; }

    // What the user is shown.
    QString errorDescription() const;
    ErrorInfo info() const override;
    // As diagnostic lines print it: the kind's name, with the carried text in
    // quotes for scriptExecutionFailed.
    QString printed() const;

    bool operator==(const CaptureOneError &other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message;
    }

private:
    explicit CaptureOneError(Kind kind, QString message = {}) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind;
    QString m_message;
};

// Any failure as diagnostic lines print it: a CaptureOneError by its kind,
// anything else by its description.
QString printedError(const std::exception_ptr &error);
