#pragma once

#include <QObject>
#include <QPointer>

class SoftwareUpdater;

// Mirrors whether the updater can check now, for the "Check for Updates..."
// command: false at first, then the updater's value and each of its changes.
class CheckForUpdatesViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    explicit CheckForUpdatesViewModel(SoftwareUpdater &updater, QObject *parent = nullptr);

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    // Starts a check, or only logs when the updater cannot check now.
    void checkForUpdates();

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void setCanCheckForUpdates(bool canCheck);

    QPointer<SoftwareUpdater> m_updater;
    bool m_canCheckForUpdates = false;
};
