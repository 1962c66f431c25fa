#include "upload/SleepPreventionManager.h"

#include "platform/Console.h"
#include "platform/FreedesktopSleepInhibitor.h"

namespace {
const QString kWho = QStringLiteral("Brisvel");
const QString kWhy = QStringLiteral("Uploading files to Brisvel");
} // namespace

SleepPreventionManager::SleepPreventionManager(SleepInhibitor *inhibitor, QObject *parent)
    : SleepPreventionManager(inhibitor ? *inhibitor : *new FreedesktopSleepInhibitor, parent)
{
    if (!m_inhibitor->parent())
        m_inhibitor->setParent(this);
}

SleepPreventionManager::SleepPreventionManager(SleepInhibitor &inhibitor, QObject *parent)
    : QObject(parent)
    , m_inhibitor(&inhibitor)
{
    connect(m_inhibitor, &SleepInhibitor::held, this, [this] {
        if (m_requested)
            Console::print(QStringLiteral("🌙 Sleep prevention enabled"));
    });
    connect(m_inhibitor, &SleepInhibitor::failed, this, [this](const QString &reason) {
        if (m_requested) {
            m_requested = false;
            Console::print(QStringLiteral("⚠️ Sleep prevention unavailable (%1); the upload continues").arg(reason));
        }
    });
}

SleepPreventionManager::~SleepPreventionManager() = default;

void SleepPreventionManager::startPreventingSleep()
{
    stopPreventingSleep();
    m_requested = true;
    m_inhibitor->inhibit(kWho, kWhy);
}

void SleepPreventionManager::stopPreventingSleep()
{
    const bool wasHeld = m_inhibitor->isHeld();
    if (!m_requested && !wasHeld)
        return;
    m_requested = false;
    m_inhibitor->release();
    if (wasHeld)
        Console::print(QStringLiteral("🌙 Sleep prevention disabled"));
}

bool SleepPreventionManager::isPreventingSleep() const
{
    return m_inhibitor->isHeld();
}
