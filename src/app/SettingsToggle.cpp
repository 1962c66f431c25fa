#include "app/SettingsToggle.h"

#include <QCheckBox>
#include <QSignalBlocker>

SettingsToggle::SettingsToggle(const QString &icon, const QString &title, const QString &subtitle, bool isOn,
                               std::function<void(bool)> assign, QWidget *parent)
    : SettingsRow(icon, title, subtitle, parent)
    , m_switch(new QCheckBox(this))
{
    m_switch->setObjectName(QStringLiteral("switch"));
    m_switch->setChecked(isOn);
    m_switch->setAccessibleName(title);
    setControl(m_switch);
    connect(m_switch, &QCheckBox::toggled, this, [assign = std::move(assign)](bool checked) { assign(checked); });
}

bool SettingsToggle::isOn() const
{
    return m_switch->isChecked();
}

void SettingsToggle::showValue(bool isOn)
{
    const QSignalBlocker blocker(m_switch);
    m_switch->setChecked(isOn);
}
