#include "services/account/KeyringNotice.h"

#include "services/ErrorAlertManager.h"

namespace {

const QString kNotRemembered = QStringLiteral("Sign-In Not Remembered");
const QString kSavedUnavailable = QStringLiteral("Saved Sign-In Unavailable");

QString because(TokenStore::KeyringFault fault)
{
    switch (fault) {
    case TokenStore::KeyringFault::NoService:
        return QStringLiteral("because no keyring service is running");
    case TokenStore::KeyringFault::Locked:
        return QStringLiteral("because your keyring is locked");
    case TokenStore::KeyringFault::Failed:
        break;
    }
    return QStringLiteral("because the keyring could not store it");
}

} // namespace

KeyringNotice::Texts KeyringNotice::textsFor(TokenStore::KeyringFault fault, TokenStore::KeyringAccess access)
{
    using Fault = TokenStore::KeyringFault;
    const QString cannotRemember =
        QStringLiteral("Brisvel can't remember your sign-in on this computer ") + because(fault) + QStringLiteral(". ");
    if (access == TokenStore::KeyringAccess::Write)
        return {kNotRemembered, cannotRemember + QStringLiteral("You stay signed in until you quit Brisvel.")};
    switch (fault) {
    case Fault::NoService:
        return {kNotRemembered, cannotRemember + QStringLiteral("You'll need to sign in each time you open Brisvel.")};
    case Fault::Locked:
        // The saved sign-in is still there, only out of reach for now.
        return {kSavedUnavailable,
                QStringLiteral("Brisvel can't use your saved sign-in because your keyring is locked. Unlock your "
                               "keyring and open Brisvel again, or sign in again for now.")};
    case Fault::Failed:
        break;
    }
    return {kSavedUnavailable, QStringLiteral("Brisvel can't read your saved sign-in from the keyring. Please sign in again.")};
}

KeyringNotice::KeyringNotice(TokenStore &store, ErrorAlertManager &alerts, QObject *parent)
    : QObject(parent)
    , m_alerts(alerts)
{
    connect(&store, &TokenStore::cannotKeepSignIn, this, &KeyringNotice::show);
}

void KeyringNotice::show(TokenStore::KeyringFault fault, TokenStore::KeyringAccess access)
{
    // Every refresh of the session meets the same keyring again: once is enough.
    if (m_shown)
        return;
    m_shown = true;
    const Texts texts = textsFor(fault, access);
    m_alerts.showError(texts.title, texts.message, nullptr, ErrorContext::Authentication);
}
