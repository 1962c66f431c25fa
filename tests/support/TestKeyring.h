#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <optional>

// The test session's keyring (the gnome-keyring that scripts/test starts on its
// private bus), driven over D-Bus as the desktop would drive it: the login
// collection locked (as by a screen locker or the user) and unlocked again
// with the password scripts/test gave it. Also counts items without going
// through the code under test.
namespace TestKeyring {

inline const QString kLoginCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");
// The password scripts/test unlocks the keyring with.
inline const QString kPassword = QStringLiteral("brisvel-test");

bool lock();
bool unlock();
bool isLocked();
// Items with these attributes, locked or not; -1 when the service did not answer.
int itemCount(const QMap<QString, QString> &attributes);
// One of the program's token items as any other reader of the keyring finds
// it (none when it cannot be read); bypasses the store.
QCoro::Task<std::optional<QString>> readToken(QString account);

} // namespace TestKeyring
