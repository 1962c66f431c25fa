#include "screens/ProfileDropdownContent.h"

#include "screens/AccountMenu.h"
#include "screens/AvatarView.h"
#include "screens/ProfileMenuItem.h"
#include "services/account/Authenticator.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr int kHeaderPadding = 16;
constexpr int kHeaderSpacing = 12;
constexpr int kNameSpacing = 4;
constexpr int kEntriesPadding = 4;
constexpr int kNamePixelSize = 14;
constexpr int kEmailPixelSize = 12;

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QLabel *plainLabel(const QString &text, int pixelSize, bool semibold, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    if (semibold)
        font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

} // namespace

ProfileDropdownContent::ProfileDropdownContent(AccountMenu &menu, RemoteImageLoader &images, QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("ProfileDropdownContent"));
    // The click that closes it by landing on its button does not open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(kWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const Authenticator::State state = menu.authenticator().state();
    if (!state.isAuthorized() || !state.profile)
        return;
    const Profile profile = *state.profile;

    auto *header = new QWidget(this);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(kHeaderPadding, kHeaderPadding, kHeaderPadding, kHeaderPadding);
    headerLayout->setSpacing(kHeaderSpacing);
    auto *avatar = new AvatarView(images, kAvatarDiameter, header);
    avatar->setObjectName(QStringLiteral("profileAvatar"));
    avatar->setSymbol(QStringLiteral("person.circle.fill"), QColor(Qt::gray));
    avatar->setAddress(profile.avatarUrl.value_or(QString()));
    headerLayout->addWidget(avatar, 0, Qt::AlignHCenter);
    auto *names = new QVBoxLayout;
    names->setSpacing(kNameSpacing);
    QLabel *name = plainLabel(AccountMenu::nameLine(profile), kNamePixelSize, true, header);
    name->setObjectName(QStringLiteral("profileName"));
    names->addWidget(name);
    QLabel *email = plainLabel(profile.email, kEmailPixelSize, false, header);
    email->setObjectName(QStringLiteral("profileEmail"));
    email->setForegroundRole(QPalette::PlaceholderText);
    names->addWidget(email);
    headerLayout->addLayout(names);
    layout->addWidget(header);
    layout->addWidget(divider(this));

    auto *entries = new QVBoxLayout;
    entries->setContentsMargins(0, kEntriesPadding, 0, kEntriesPadding);
    entries->setSpacing(0);
    const QList<AccountMenu::Entry> items = menu.entries();
    QPointer<ProfileDropdownContent> self(this);
    for (int i = 0; i < items.size(); ++i) {
        const AccountMenu::Entry &entry = items.at(i);
        auto *row = new ProfileMenuItem(entry.icon, entry.title, entry.isDestructive,
                                        [self, action = entry.action, dismisses = entry.dismisses] {
                                            if (action)
                                                action();
                                            if (dismisses && self)
                                                self->close();
                                        },
                                        this);
        entries->addWidget(row);
        if (AccountMenu::kDividerAfter.contains(i)) {
            entries->addSpacing(kEntriesPadding);
            entries->addWidget(divider(this));
            entries->addSpacing(kEntriesPadding);
        }
    }
    layout->addLayout(entries);
}
