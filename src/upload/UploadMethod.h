#pragma once

#include <QString>
#include <optional>

// How a list of files reached the engine; the raw value travels with the
// upload analytics events.
enum class UploadMethod { dragAndDrop, filePicker, folderStreaming, captureOne, cameraStreaming };

QString rawValue(UploadMethod method);
// Exact text only: "Drag-And-Drop" is no method.
std::optional<UploadMethod> uploadMethodFromRawValue(const QString &raw);
