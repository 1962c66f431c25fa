#include "app/CheckForUpdatesViewModel.h"

#include "app/SoftwareUpdater.h"
#include "app/UpdateLog.h"

CheckForUpdatesViewModel::CheckForUpdatesViewModel(SoftwareUpdater &updater, QObject *parent)
    : QObject(parent)
    , m_updater(&updater)
{
    connect(&updater, &SoftwareUpdater::canCheckForUpdatesChanged, this,
            &CheckForUpdatesViewModel::setCanCheckForUpdates);
    setCanCheckForUpdates(updater.canCheckForUpdates());
}

void CheckForUpdatesViewModel::setCanCheckForUpdates(bool canCheck)
{
    if (m_canCheckForUpdates == canCheck)
        return;
    m_canCheckForUpdates = canCheck;
    Q_EMIT canCheckForUpdatesChanged(canCheck);
}

void CheckForUpdatesViewModel::checkForUpdates()
{
    if (!m_canCheckForUpdates || !m_updater) {
        qCCritical(lcUpdates, "❌ Cannot check for updates - %s is not ready",
                   qUtf8Printable(SoftwareUpdater::componentName));
        return;
    }
    m_updater->checkForUpdates();
}
