#pragma once

#include "app/UpdateItem.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The update feed: one JSON object describing the newest release,
//   {"version": "1.4.0", "build": 42, "url": "https://...",
//    "size": 73400320, "sha256": "<64 hex digits>"}
// Only ever read after its signature was verified.
namespace UpdateFeed {

// The release the feed describes, or none (with the reason in `problem`) when
// a field is missing, of the wrong type or out of range.
std::optional<UpdateItem> parse(const QByteArray &document, QString *problem = nullptr);

// https anywhere, plain http only to this machine (local test servers).
bool isAcceptableAddress(const QUrl &url);

} // namespace UpdateFeed
