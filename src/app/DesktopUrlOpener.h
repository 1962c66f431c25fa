#pragma once

#include "platform/UrlOpener.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <vector>

// The desktop's default browser, through xdg-open started as a child of the
// program with the program's environment. xdg-open ends with an error when it
// finds nothing to open the address with (no browser at all); that end is
// reported to whoever asked (openUrlReportingFailure). An xdg-open still
// running is left to run (a browser it keeps in the foreground) and is never
// ended by the program.
class DesktopUrlOpener : public QObject, public UrlOpener
{
    Q_OBJECT
public:
    // Only an end this soon after the start counts as "nothing opened it": a
    // browser kept in the foreground may end with an error much later.
    static constexpr std::chrono::milliseconds kOpenWindow{15'000};

    explicit DesktopUrlOpener(QString program = QStringLiteral("xdg-open"), QObject *parent = nullptr);
    ~DesktopUrlOpener() override;

    bool openUrl(const QUrl &url) override;
    bool openUrlReportingFailure(const QUrl &url, std::function<void()> notOpened) override;

private:
    struct Launch;
    void watch(std::unique_ptr<Launch> launch);

    const QString m_program;
    std::vector<std::unique_ptr<Launch>> m_launches;
};
