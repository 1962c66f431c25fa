#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// Where this build talks to: the hosts, client identifiers and keys of each back
// end and the shared services. Compiled-in defaults describe production; a JSON
// file named by $BRISVEL_CONFIG overrides any of them (same key names as below,
// the back-end keys nested under "production" and "development"), which is how
// tests point the whole program at servers on loopback.
// A file that cannot be used is never half applied: the start stops with the
// file's name and the reason (unknown key, wrong type, insecure address, ...),
// so a typo cannot send anybody to production unawares.
// An override may use plain http/ws only for a loopback host, so a stray
// configuration file can never move production traffic off TLS.
struct EnvironmentHosts
{
    QUrl webUrl;            // serves the web app; the API lives under "/api"
    QUrl identityUrl;       // OAuth authorize and token endpoints
    QString oauthClientId;
    QUrl realtimeUrl;       // gallery-update WebSocket
    QUrl mediaUrl;          // resized teaser images
    QUrl featuresUrl;       // feature-flag document: <flag host>/api/features/<client key>
    QString analyticsWriteKey;
};

struct DeploymentConfig
{
    EnvironmentHosts production;
    EnvironmentHosts development;
    QUrl analyticsUrl;      // identify/track pipeline, same for both back ends
    QUrl crashReportUrl;    // crash- and error-report intake
    QString scriptToolPath; // the automation tool that drives Capture One
    // Lets presigned upload addresses use plain http on loopback (local test sinks).
    bool allowLoopbackHttpUploads = false;
    // Lets pictures from the service (teasers, avatars, favicons) come over plain
    // http from loopback (local stand-ins); otherwise only https is fetched.
    bool allowLoopbackHttpImages = false;

    static DeploymentConfig defaults();
    // Defaults with the settings of the JSON file at `path` applied; nullopt
    // with `error` set (the file's name and every problem found) when the file
    // cannot be used as a whole.
    static std::optional<DeploymentConfig> fromFile(const QString &path, QString *error);

    // The configuration of this process: defaults plus $BRISVEL_CONFIG. Stops
    // the program when that file cannot be used; the start calls reload() first
    // to report it properly.
    static const DeploymentConfig &current();
    // Reads $BRISVEL_CONFIG (again): its result is current() from now on. Returns
    // why the file cannot be used, current() then staying as it was; empty on
    // success.
    static QString reload();

    // True for 127.0.0.0/8, ::1 and "localhost".
    static bool isLoopbackHost(const QString &host);
};
