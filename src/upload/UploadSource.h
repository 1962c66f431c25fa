#pragma once

#include <QString>
#include <optional>

// Where the uploaded files are stored; every caller passes `local`, the others
// exist for the analytics vocabulary.
enum class UploadSource { local, googleDrive, dropbox, oneDrive };

QString rawValue(UploadSource source);
std::optional<UploadSource> uploadSourceFromRawValue(const QString &raw);
