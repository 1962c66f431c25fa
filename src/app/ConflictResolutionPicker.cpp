/*
 * Builds the combo box that a settings row shows for the conflict rule, with one item for each
 * rule. The setting changes only through the callback given to the constructor. showValue() moves
 * the menu without calling it, and choose() turns a user's pick into a call to it. Rules that
 * isChoosable() rejects stay listed but can never be assigned.
 */
#include "app/ConflictResolutionPicker.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QStandardItemModel>

namespace {
constexpr int kMenuWidth = 140;
}

ConflictResolutionPicker::ConflictResolutionPicker(const QString &icon, const QString &title, const QString &subtitle,
                                                   ConflictResolution selection,
                                                   std::function<void(ConflictResolution)> assign, QWidget *parent)
    : SettingsRow(icon, title, subtitle, parent)
    , m_menu(new QComboBox(this))
    , m_selection(selection)
    , m_assign(std::move(assign))
{
    m_menu->setObjectName(QStringLiteral("menu"));
    m_menu->setFixedWidth(kMenuWidth);
    m_menu->setAccessibleName(title);
    // Each item carries its rule as item data, so findData() and itemData() map between rules and
    // rows whatever the label says.
    for (const ConflictResolution rule : CreateAssetRequest::allConflictResolutions())
        m_menu->addItem(optionLabel(rule), QVariant::fromValue(rule));
    // Rows can be disabled only through a QStandardItemModel. If the cast fails, every row stays
    // enabled and choose() still refuses the rules that cannot be chosen.
    if (auto *model = qobject_cast<QStandardItemModel *>(m_menu->model())) {
        for (int row = 0; row < model->rowCount(); ++row) {
            const auto rule = m_menu->itemData(row).value<ConflictResolution>();
            if (!isChoosable(rule))
                model->item(row)->setEnabled(false);
        }
    }
    // The menu shows the starting value before the signal is connected, and with signals blocked,
    // so building the row never calls the callback.
    showValue(selection);
    setControl(m_menu);
    connect(m_menu, &QComboBox::currentIndexChanged, this, &ConflictResolutionPicker::choose);
}

QString ConflictResolutionPicker::optionLabel(ConflictResolution rule)
{
    switch (rule) {
    case ConflictResolution::newVersion: return QStringLiteral("New Version");
    case ConflictResolution::newAsset: return QStringLiteral("New Asset");
    // The " (Soon)" suffix marks exactly the two rules that isChoosable() rejects.
    case ConflictResolution::replace: return QStringLiteral("Replace") + QStringLiteral(" (Soon)");
    case ConflictResolution::rename: return QStringLiteral("Rename") + QStringLiteral(" (Soon)");
    }
    // Reached only for a value outside the listed cases; that item gets an empty label.
    return {};
}

bool ConflictResolutionPicker::isChoosable(ConflictResolution rule)
{
    return rule == ConflictResolution::newVersion || rule == ConflictResolution::newAsset;
}

void ConflictResolutionPicker::showValue(ConflictResolution selection)
{
    m_selection = selection;
    // Setting the index from code must not reach choose(). If the rule is not in the menu,
    // findData() gives -1 and the menu shows no item.
    const QSignalBlocker blocker(m_menu);
    m_menu->setCurrentIndex(m_menu->findData(QVariant::fromValue(selection)));
}

void ConflictResolutionPicker::choose(int index)
{
    const QVariant data = m_menu->itemData(index);
    if (!data.isValid() || !isChoosable(data.value<ConflictResolution>())) {
        // A disabled item can still be made current from code or the keyboard:
        // put the menu back and leave the setting alone.
        showValue(m_selection);
        return;
    }
    // For example, picking "New Asset" stores newAsset and passes it to the callback once.
    m_selection = data.value<ConflictResolution>();
    m_assign(m_selection);
}
