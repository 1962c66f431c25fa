// A local stand-in of the Brisvel service, to try the program on one machine:
// the service fakes of the tests, seeded, as a program of their own. It writes
// the deployment configuration that points brisvel at it and runs until ended.

#include "StandInService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void print(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Ctrl-C and kill end the event loop, so the configuration file goes with us.
int g_signalPipe[2] = {-1, -1};

// Writes one byte to the socket pair and does nothing else, because write() may be called inside a
// signal handler while Qt calls may not; the notifier on the other end turns that byte into quit()
// inside the event loop, and the write result is ignored because a handler has no way to report a
// failure.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brisvel-standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A local stand-in of the Brisvel service (API, sign-in, storage, realtime socket, flags, analytics and "
        "report intake) on 127.0.0.1. Start brisvel with BRISVEL_CONFIG naming the configuration it writes."));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringLiteral("config"),
                                          QStringLiteral("Where to write the deployment configuration for brisvel."),
                                          QStringLiteral("file"));
    const QCommandLineOption uploadsOption(QStringLiteral("uploads"),
                                           QStringLiteral("The folder uploaded files are kept in (default: a new "
                                                          "folder in the temporary folder)."),
                                           QStringLiteral("folder"));
    parser.addOption(configOption);
    parser.addOption(uploadsOption);
    parser.process(app);

    // Whatever is not named goes into one new folder of its own.
    QString base;
    // Makes the temporary folder lazily and caches its path in base, so both defaults share one
    // folder; setAutoRemove(false) keeps the folder after the QTemporaryDir is destroyed, and a
    // failed attempt leaves base empty so the next call tries again.
    const auto ownFolder = [&base]() -> QString {
        if (base.isEmpty()) {
            QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/brisvel-standin-XXXXXX"));
            folder.setAutoRemove(false);
            if (folder.isValid())
                base = folder.path();
        }
        return base;
    };
    QString uploads = parser.value(uploadsOption);
    // The && only calls ownFolder when the option is empty, so naming both --uploads and --config
    // creates no temporary folder; with neither named, one folder X holds X/uploads and
    // X/config.json.
    if (uploads.isEmpty() && !ownFolder().isEmpty())
        uploads = base + QStringLiteral("/uploads");
    QString config = parser.value(configOption);
    if (config.isEmpty() && !ownFolder().isEmpty())
        config = base + QStringLiteral("/config.json");
    // Either path is still empty only when the temporary folder could not be made.
    if (uploads.isEmpty() || config.isEmpty()) {
        std::fprintf(stderr, "brisvel-standin: no folder of its own can be made in %s\n", qPrintable(QDir::tempPath()));
        return 1;
    }
    // mkpath also succeeds when the folder already exists, so a reused --uploads folder is
    // accepted.
    if (!QDir().mkpath(uploads)) {
        std::fprintf(stderr, "brisvel-standin: cannot make the upload folder %s\n", qPrintable(uploads));
        return 1;
    }
    // Made absolute because the path is printed in the start command, which may run from another
    // working directory.
    config = QFileInfo(config).absoluteFilePath();

    StandInService service(uploads);
    // Answered, not kept: a long session would otherwise hold every upload in memory.
    service.setRecording(false);
    QObject::connect(&service, &StandInService::activity, &app, print);

    // The pair exists before the handlers are installed, so a handler never writes to the -1
    // placeholder.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        std::perror("brisvel-standin: socketpair");
        return 1;
    }
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // Written only once the signal handlers are in place, so an interrupt after this point still
    // returns through app.exec() and the file is removed afterwards.
    if (const QString error = service.writeDeploymentConfig(config); !error.isEmpty()) {
        std::fprintf(stderr, "brisvel-standin: cannot write the configuration: %s\n", qPrintable(error));
        return 1;
    }

    print(QStringLiteral("Brisvel stand-in service"));
    print(QStringLiteral("  API, sign-in, flags, analytics  %1").arg(service.baseUrl().toString()));
    print(QStringLiteral("  storage                         %1").arg(service.storageUrl().toString()));
    print(QStringLiteral("  realtime                        %1").arg(service.realtimeUrl().toString()));
    print(QStringLiteral("  configuration                   %1").arg(config));
    print(QStringLiteral("  uploads arrive in               %1").arg(service.uploadFolder()));
    print(QStringLiteral("Start the program with: BRISVEL_CONFIG=%1 brisvel").arg(config));
    print(QStringLiteral("Signing in approves Ada Lovelace <ada@example.com> at once. Workspace \"Harbour Light "
                         "Studio\" has four galleries (\"Client Proofs\" is read-only); \"Northwind Agency\" is "
                         "shared with her. Ctrl-C ends the stand-in."));

    // Returns once quit() runs after a signal; from here the configuration file is deleted, while
    // the upload folder and the temporary folder are left on disk.
    const int status = app.exec();
    QFile::remove(config);
    print(QStringLiteral("Stand-in ended; the uploads stay in %1").arg(service.uploadFolder()));
    return status;
}
