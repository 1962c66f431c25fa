#pragma once

#include <QMetaType>

// What happened to a file a folder watcher reports. Only `added` is reported
// today; the other cases keep the vocabulary complete for callers that switch.
enum class FileEvent { added, removed, modified };

Q_DECLARE_METATYPE(FileEvent)
