#include "app/UpdateLog.h"

Q_LOGGING_CATEGORY(lcUpdates, "com.brisvel.macos.updates")
