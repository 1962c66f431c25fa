#pragma once

#include <QString>
#include <optional>

// Removes secrets from text that leaves the process in an error report: the
// query of any address (presigned storage addresses carry their signature
// there), bearer and JSON web tokens, token and authorization-code parameters,
// and the current access token wherever it appears. Error descriptions, context
// values and breadcrumb data all pass through here, so a caller that puts a
// server's message or an address into a report cannot leak a credential.
namespace ReportScrubber {

inline constexpr QLatin1String kFiltered{"[Filtered]"};

// Longer texts are cut (with "…"): a report never carries a flood.
inline constexpr qsizetype kMaxTextLength = 8192;

// `accessToken`: the current one, replaced wherever it appears.
QString scrub(const QString &text, const std::optional<QString> &accessToken = std::nullopt);

// Keys whose values are credentials whatever they look like ("access_token",
// "code", "authorization", ...): their values are replaced as a whole.
bool isSensitiveKey(const QString &key);

} // namespace ReportScrubber
