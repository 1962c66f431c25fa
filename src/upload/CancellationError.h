#pragma once

#include "platform/AppError.h"

// The failure of work stopped because its run was cancelled (the engine's
// counterpart of a cancelled task). Counted as "cancelled", never alerted.
class CancellationError : public AppError
{
public:
    ErrorInfo info() const override
    {
        return {QStringLiteral("Brisvel.Cancellation"), 1, QStringLiteral("The operation was cancelled.")};
    }
};
