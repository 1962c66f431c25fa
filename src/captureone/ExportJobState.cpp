#include "captureone/ExportJobState.h"

bool ExportJobState::isActive() const
{
    switch (m_kind) {
    case Kind::preparing:
    case Kind::exporting:
    case Kind::uploading:
    case Kind::completing:
        return true;
    case Kind::idle:
    case Kind::cancelling:
    case Kind::error:
        return false;
    }
    return false;
}

QString ExportJobState::toString() const
{
    switch (m_kind) {
    case Kind::idle: return QStringLiteral("idle");
    case Kind::preparing: return QStringLiteral("preparing");
    case Kind::exporting: return QStringLiteral("exporting");
    case Kind::uploading: return QStringLiteral("uploading");
    case Kind::completing: return QStringLiteral("completing");
    case Kind::cancelling: return QStringLiteral("cancelling");
    case Kind::error: return QStringLiteral("error(\"%1\")").arg(m_message);
    }
    return {};
}
