#pragma once

#include "services/api/Json.h"

#include <QString>

// Body of POST "/v1/galleries".
struct CreateGalleryRequest
{
    QString title;
    QString preset;

    static auto jsonFields()
    {
        return std::tuple{Json::field("title", &CreateGalleryRequest::title),
                          Json::field("preset", &CreateGalleryRequest::preset)};
    }
};
