#pragma once

#include "app/NoticeScreen.h"

#include <QUrl>

class UrlOpener;

// Shown instead of everything else while the service blocks the application.
// Its one button opens the web application's home page on the production
// host, whatever back end is chosen; nothing here leaves the screen.
class MaintenanceView : public NoticeScreen
{
    Q_OBJECT
public:
    static constexpr int kTextWidth = 220;
    static constexpr int kButtonWidth = 200;

    // `browser` opens the page in the user's browser.
    explicit MaintenanceView(UrlOpener &browser, QWidget *parent = nullptr);

    QPushButton *webButton() const { return m_web; }
    // https on the production web host, path "/a/home"; empty when the host is unknown.
    static QUrl homePageAddress();

private:
    QPushButton *m_web;
};
