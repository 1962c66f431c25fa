#pragma once

#include <QMetaType>

// The upload engine's state as the screens show it. `failed` is only ever set by
// the live-folder controller on its own state; a failed file never changes the
// uploader's run.
enum class UploadState { idle, uploading, completed, failed };

Q_DECLARE_METATYPE(UploadState)
