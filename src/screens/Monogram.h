#pragma once

#include <QString>

// Letters that stand in for a missing picture (a workspace's tile, a user's
// initials).
namespace Monogram {

// The first user-perceived character of `text`, upper-cased: a whole
// surrogate pair or a letter with its combining marks, never half of one.
// Empty text gives empty text.
QString firstLetter(const QString &text);

// First letter of the first name followed by that of the last name.
QString initials(const QString &firstName, const QString &lastName);

} // namespace Monogram
