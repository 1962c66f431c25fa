/*
 * Converts each UploadSource value to its fixed text form and back, using one shared table so that
 * both directions always agree.
 */
#include "upload/UploadSource.h"

#include <array>
#include <utility>

namespace {
constexpr std::array<std::pair<UploadSource, const char *>, 4> kSources{{
    {UploadSource::local, "local"},
    {UploadSource::googleDrive, "google-drive"},
    {UploadSource::dropbox, "dropbox"},
    {UploadSource::oneDrive, "one-drive"},
}};
} // namespace

QString rawValue(UploadSource source)
{
    for (const auto &[value, text] : kSources) {
        if (value == source)
            return QString::fromLatin1(text);
    }
    // A value that has no entry in the table gives an empty string.
    return {};
}

std::optional<UploadSource> uploadSourceFromRawValue(const QString &raw)
{
    for (const auto &[value, text] : kSources) {
        if (raw == QLatin1String(text))
            return value;
    }
    // Text that matches no entry exactly, with case counted, gives no value.
    return std::nullopt;
}
