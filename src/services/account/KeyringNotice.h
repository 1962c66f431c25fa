#pragma once

#include "services/account/TokenStore.h"

#include <QObject>
#include <QString>

class ErrorAlertManager;

// Tells the user, once per run, that the sign-in cannot be remembered on this
// computer and why, as soon as the token store reports that the keyring failed
// it. The session itself goes on with the tokens of this run. An alert without
// an error: nothing for the crash reports, since nothing is wrong with Brisvel.
class KeyringNotice : public QObject
{
    Q_OBJECT
public:
    struct Texts
    {
        QString title;
        QString message;
    };
    static Texts textsFor(TokenStore::KeyringFault fault, TokenStore::KeyringAccess access);

    KeyringNotice(TokenStore &store, ErrorAlertManager &alerts, QObject *parent = nullptr);

private:
    void show(TokenStore::KeyringFault fault, TokenStore::KeyringAccess access);

    ErrorAlertManager &m_alerts;
    bool m_shown = false;
};
