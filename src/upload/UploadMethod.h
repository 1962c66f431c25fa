#pragma once

#include <QString>
#include <optional>

// How a list of files reached the engine; the raw value travels with the
// upload analytics events.
enum class UploadMethod { dragAndDrop, filePicker, folderStreaming, captureOne, cameraStreaming };

QString rawValue(UploadMethod method);
// Exact text only: "Drag-And-Drop" is no method.
std::optional<UploadMethod> uploadMethodFromRawValue(const QString &raw);

// Who speaks for a file that did not arrive, by how it came (none: dropped or
// picked). A live folder tries its files again by itself and speaks once its
// tries are spent: its files raise no alert of their own. The run's account,
// with its "Try Again", is for the files the user dropped or picked; a Capture
// One job has its own words for its files.
bool raisesFileAlert(std::optional<UploadMethod> method);
bool isAccountedByRun(std::optional<UploadMethod> method);
