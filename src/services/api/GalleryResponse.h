#pragma once

#include "services/api/GalleryDetails.h"

// Answer to GET "/v1/galleries": the galleries in the order the server sent them.
// One element that fails to decode fails the whole list.
struct GalleryResponse
{
    QList<GalleryDetails> data;

    static auto jsonFields() { return std::tuple{Json::field("data", &GalleryResponse::data)}; }
};
