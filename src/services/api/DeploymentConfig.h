#pragma once

#include <QString>
#include <QUrl>

// Where this build talks to: the hosts, client identifiers and keys of each back
// end and the shared services. Compiled-in defaults describe production; a JSON
// file named by $BRISVEL_CONFIG overrides any of them (same key names as below),
// which is how tests point the whole program at servers on loopback.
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

    static DeploymentConfig defaults();
    // Defaults with the overrides of the given JSON file applied.
    static DeploymentConfig fromFile(const QString &path);

    // The configuration of this process: defaults plus $BRISVEL_CONFIG.
    static const DeploymentConfig &current();
    // Reads $BRISVEL_CONFIG again (tests that write a new file).
    static void reload();

    // True for 127.0.0.0/8, ::1 and "localhost".
    static bool isLoopbackHost(const QString &host);
};
