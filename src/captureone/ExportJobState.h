#pragma once

#include <QMetaType>
#include <QString>

// Where a Capture One job stands. `error` carries why the last job failed; it is
// left only by starting a new job. `cancelling` passes at once to `idle`.
class ExportJobState
{
public:
    enum class Kind { idle, preparing, exporting, uploading, completing, cancelling, error };

    ExportJobState() = default;
    static ExportJobState idle() { return ExportJobState(Kind::idle); }
    static ExportJobState preparing() { return ExportJobState(Kind::preparing); }
    static ExportJobState exporting() { return ExportJobState(Kind::exporting); }
    static ExportJobState uploading() { return ExportJobState(Kind::uploading); }
    static ExportJobState completing() { return ExportJobState(Kind::completing); }
    static ExportJobState cancelling() { return ExportJobState(Kind::cancelling); }
    static ExportJobState error(const QString &message) { return ExportJobState(Kind::error, message); }

    Kind kind() const { return m_kind; }
    // The failure's text; empty for every other kind.
    QString message() const { return m_message; }

    // A job runs: preparing, exporting, uploading or completing.
    bool isActive() const;
    // The case name, and for `error` its message in quotes: error("No variants selected").
    QString toString() const;

    bool operator==(const ExportJobState &other) const = default;

private:
    explicit ExportJobState(Kind kind, QString message = {})
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

    Kind m_kind = Kind::idle;
    QString m_message;
};

Q_DECLARE_METATYPE(ExportJobState)
