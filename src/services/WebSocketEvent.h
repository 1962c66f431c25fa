#pragma once

#include "services/api/GalleryUpdatedPayload.h"

// One event pushed over the realtime socket: its name and a gallery payload.
// Every level is required, also for deletions.
struct WebSocketEvent
{
    QString name;
    GalleryUpdatedPayload payload;

    static auto jsonFields()
    {
        return std::tuple{Json::field("name", &WebSocketEvent::name), Json::field("payload", &WebSocketEvent::payload)};
    }
};
