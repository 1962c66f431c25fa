#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// Records the messages of one logging category (empty: of every category)
// while it lives, and passes every message on to the handler that was
// installed before.
class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString text;
        bool operator==(const Line &) const = default;
    };

    explicit LogCapture(QByteArray category)
        : m_category(std::move(category))
    {
        QMutexLocker lock(&mutex());
        m_previous = qInstallMessageHandler(&LogCapture::handle);
        current() = this;
    }

    ~LogCapture()
    {
        QMutexLocker lock(&mutex());
        current() = nullptr;
        qInstallMessageHandler(m_previous);
    }

    QList<Line> lines() const
    {
        QMutexLocker lock(&mutex());
        return m_lines;
    }
    QStringList texts() const
    {
        QStringList result;
        for (const Line &line : lines())
            result.append(line.text);
        return result;
    }
    void clear()
    {
        QMutexLocker lock(&mutex());
        m_lines.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker lock(&mutex());
            LogCapture *capture = current();
            if (!capture)
                return;
            previous = capture->m_previous;
            if (capture->m_category.isEmpty() || (context.category && capture->m_category == context.category))
                capture->m_lines.append({type, message});
        }
        if (previous)
            previous(type, context, message);
    }

    static QMutex &mutex()
    {
        static QMutex instance;
        return instance;
    }
    static LogCapture *&current()
    {
        static LogCapture *instance = nullptr;
        return instance;
    }

    const QByteArray m_category;
    QtMessageHandler m_previous = nullptr;
    QList<Line> m_lines;
};
