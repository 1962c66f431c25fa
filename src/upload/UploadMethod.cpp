/*
 * Converts each UploadMethod to and from its fixed raw text through one shared table, and decides,
 * per method, who reports a file that failed.
 */
#include "upload/UploadMethod.h"

#include <array>
#include <utility>

namespace {
// Both directions read this table, so a method added here gets both its text and its lookup; a
// method left out gives empty text.
constexpr std::array<std::pair<UploadMethod, const char *>, 5> kMethods{{
    {UploadMethod::dragAndDrop, "drag-and-drop"},
    {UploadMethod::filePicker, "file-picker"},
    {UploadMethod::folderStreaming, "folder-streaming"},
    {UploadMethod::captureOne, "capture-one"},
    {UploadMethod::cameraStreaming, "camera-streaming"},
}};
} // namespace

QString rawValue(UploadMethod method)
{
    for (const auto &[value, text] : kMethods) {
        if (value == method)
            return QString::fromLatin1(text);
    }
    return {};
}

std::optional<UploadMethod> uploadMethodFromRawValue(const QString &raw)
{
    for (const auto &[value, text] : kMethods) {
        if (raw == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

bool raisesFileAlert(std::optional<UploadMethod> method)
{
    // An empty optional compares unequal to folderStreaming, so a file with no known method does
    // raise an alert.
    return method != UploadMethod::folderStreaming;
}

bool isAccountedByRun(std::optional<UploadMethod> method)
{
    return method != UploadMethod::folderStreaming && method != UploadMethod::captureOne;
}
