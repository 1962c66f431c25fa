#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

// One variant of a Capture One document. Nothing fills it yet; it is the
// element type of a selection's variant list.
struct CaptureOneVariant
{
    QString id;
    QString name;
    std::optional<int> rating;
    std::optional<int> colorTag;
    std::optional<QString> filePath;
    std::optional<int> cropWidth;
    std::optional<int> cropHeight;
    std::optional<QString> cameraMake;
    std::optional<QString> cameraModel;
    std::optional<QString> iso;
    std::optional<QString> shutterSpeed;
    std::optional<QString> aperture;
    std::optional<QString> focalLength;
    std::optional<QDateTime> captureDate;

    bool operator==(const CaptureOneVariant &) const = default;
};

// The current Capture One document and how many of its variants are
// selected. Default-constructed, it is the empty selection.
struct CaptureOneSelection
{
    qint64 count = 0;
    QList<CaptureOneVariant> variants; // always empty
    // Without its last file extension.
    std::optional<QString> documentName;
    // Lower case: "catalog" or "session".
    std::optional<QString> documentType;
    // Whether the document has a usable output folder; absent when the reply
    // said neither.
    std::optional<bool> documentOutputValid;

    bool operator==(const CaptureOneSelection &) const = default;

    // Reads the selection script's reply "kind|name|count|true-or-false".
    // Throws CaptureOneError: noDocument for Capture One's "no such object"
    // error, scriptExecutionFailed for any other error reply and for a reply
    // without that form.
    static CaptureOneSelection fromReply(const QString &reply);
};

Q_DECLARE_METATYPE(CaptureOneSelection)
