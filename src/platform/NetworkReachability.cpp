#include "platform/NetworkReachability.h"

#include <QNetworkInformation>

NetworkReachability::NetworkReachability(QObject *parent)
    : QObject(parent)
{
    // Loaded once per process; later calls return the loaded backend.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    QNetworkInformation *information = QNetworkInformation::instance();
    if (!information)
        return;
    m_available = true;
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                if (reachability == QNetworkInformation::Reachability::Online
                    || reachability == QNetworkInformation::Reachability::Site)
                    Q_EMIT becameReachable();
            });
}
