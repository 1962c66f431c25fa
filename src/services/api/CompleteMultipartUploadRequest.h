#pragma once

#include "services/api/Json.h"

#include <QList>
#include <QString>

// Body of POST "/v1/multipart_uploads/complete". Its keys are spelled out as the
// storage expects them ("ETag", "PartNumber") and it is encoded with
// Json::KeyEncoding::Plain: the request encoder's snake-case conversion would
// rewrite them to "e_tag" and "part_number".
struct CompleteMultipartUploadRequest
{
    struct Part
    {
        QString etag;
        qint64 partNumber = 0;

        static auto jsonFields()
        {
            return std::tuple{Json::field("ETag", &Part::etag), Json::field("PartNumber", &Part::partNumber)};
        }
    };

    QString key;
    QString uploadId;
    QList<Part> parts;

    // The body bytes, ready to hand to Endpoint::request(body).
    QByteArray encoded() const { return Json::encode(*this, Json::KeyEncoding::Plain); }

    static auto jsonFields()
    {
        return std::tuple{Json::field("key", &CompleteMultipartUploadRequest::key),
                          Json::field("upload_id", &CompleteMultipartUploadRequest::uploadId),
                          Json::field("parts", &CompleteMultipartUploadRequest::parts)};
    }
};
