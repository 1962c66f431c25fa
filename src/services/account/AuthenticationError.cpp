#include "services/account/AuthenticationError.h"

ErrorInfo AuthenticationError::info() const
{
    // No text of its own: the generic description of an error of this kind.
    return {QStringLiteral("Brisvel.AuthenticationError"), int(m_kind),
            QStringLiteral("The operation couldn’t be completed. (Brisvel.AuthenticationError error %1.)")
                .arg(int(m_kind))};
}
