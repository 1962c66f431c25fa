#include "app/MaintenanceView.h"

#include "platform/UrlOpener.h"
#include "screens/AdaptiveButtonStyle.h"
#include "services/api/DeploymentConfig.h"

#include <QPushButton>

MaintenanceView::MaintenanceView(UrlOpener &browser, QWidget *parent)
    : NoticeScreen(QStringLiteral("Maintenance"),
                   QStringLiteral("Please update to the latest version and check back again soon. Try to use Brisvel on "
                                  "the web for now."),
                   kTextWidth, parent)
    , m_web(new QPushButton(QStringLiteral("Go to Brisvel Web")))
{
    setObjectName(QStringLiteral("MaintenanceView"));
    AdaptiveButtonStyle::apply(m_web, false);
    AdaptiveButtonStyle::makeLarge(m_web);
    addButton(m_web, kButtonWidth);
    // Each press opens the page again; whether a browser took it is not checked.
    connect(m_web, &QPushButton::clicked, this, [&browser] {
        const QUrl address = homePageAddress();
        if (address.isValid())
            browser.openUrl(address);
    });
}

QUrl MaintenanceView::homePageAddress()
{
    const QUrl web = DeploymentConfig::current().production.webUrl;
    if (web.host().isEmpty())
        return {};
    QUrl address;
    address.setScheme(QStringLiteral("https"));
    address.setHost(web.host());
    address.setPort(web.port());
    address.setPath(QStringLiteral("/a/home"));
    return address;
}
