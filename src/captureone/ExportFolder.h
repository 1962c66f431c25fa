#pragma once

#include <QString>
#include <QUrl>
#include <functional>

// The private folder Capture One exports into. Only regular files directly
// inside it are ever removed: never a folder, never what a symbolic link points
// to, never a file elsewhere (an original included).
class ExportFolder
{
public:
    explicit ExportFolder(const QString &path);

    QString path() const { return m_path; }
    QUrl url() const { return QUrl::fromLocalFile(m_path); }

    // Whether the address names an entry directly inside the folder.
    bool holds(const QUrl &fileURL) const;

    // Empties the folder before an export: every regular file whose name does
    // not begin with "." and that `keep` does not claim is removed. Throws when
    // the folder cannot be listed or a file cannot be removed; files removed
    // before stay removed.
    void cleanOldExports(const std::function<bool(const QString &filePath)> &keep = {}) const;

    // Removes one exported file once it is stored. False when it is not a
    // regular file inside the folder or could not be removed (`error` says why).
    bool removeExported(const QUrl &fileURL, QString *error = nullptr) const;

private:
    QString m_path;
};
