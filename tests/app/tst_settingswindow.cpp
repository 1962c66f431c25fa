/*
 * Tests the settings window that SettingsWindowManager builds over a SettingsManager, whose
 * choices are stored through a UserDefaults file in a fresh temporary directory. init builds that
 * chain anew for every case, and cleanup takes it apart back to front, so no stored choice carries
 * over from one case to the next. Each case opens the window with openWindow and finds rows
 * through findChildren, or by title through toggle. It then drives the rows' controls and checks
 * both what the window shows and what reaches the defaults file and the SettingsManager
 * properties. Together the cases cover window reuse, the two sections and six rows, toggle
 * storage, tab order, a build that cannot update, the conflict-rule menu, icon artwork, fit at
 * desktop font sizes and a stored rule that is not offered yet.
 */
#include "FocusChain.h"
#include "TestMain.h"

#include "app/ConflictResolutionPicker.h"
#include "app/SettingsSection.h"
#include "app/SettingsToggle.h"
#include "app/SettingsView.h"
#include "app/SettingsWindowManager.h"
#include "platform/UserDefaults.h"
#include "screens/DialogHost.h"
#include "services/SettingsManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>

using Rule = CreateAssetRequest::ConflictResolution;

namespace {

// One row as the window shows it: the title of the section that holds it, plus the row's icon
// name, title and subtitle. Gathering these lets the whole list be compared field by field, in
// order, against the expected table.
struct RowText
{
    QString section;
    // The symbol name the row reports, compared as text; the pixels are checked separately in the
    // icon case.
    QString icon;
    QString title;
    QString subtitle;
};

} // namespace

// Every case gets its own temporary directory, defaults file, settings, dialog host and window
// manager from init, and the window under test is reached only through windows.
class TestSettingsWindow : public QObject
{
    Q_OBJECT
private:
    // Each later member is built from the earlier ones: the defaults file lives in dir, settings
    // is made from defaults, and windows from settings and dialogs. cleanup releases them from the
    // last to the first.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SettingsManager> settings;
    std::unique_ptr<DialogHost> dialogs;
    std::unique_ptr<SettingsWindowManager> windows;

    // Asks the manager to show the window, then returns the one it holds. Calling it again returns
    // the same pointer, so cases use it both to create the window and to bring it back.
    QWidget *openWindow()
    {
        windows->showSettings();
        return windows->settingsWindow();
    }

    // Linear search over every SettingsToggle under the window, returning the first whose title
    // matches exactly, or nullptr if none does. Cases that call a method on the result at once
    // depend on that title existing.
    SettingsToggle *toggle(QWidget *window, const QString &title)
    {
        for (SettingsToggle *row : window->findChildren<SettingsToggle *>()) {
            if (row->title() == title)
                return row;
        }
        return nullptr;
    }

private Q_SLOTS:
    // Runs before every case. A new temporary directory means the defaults file starts absent, so
    // every switch shows its built-in default.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        defaults = std::make_unique<UserDefaults>(dir->filePath(QStringLiteral("defaults.json")));
        settings = std::make_unique<SettingsManager>(
            *defaults, AutostartEntry(QStringLiteral("com.brisvel.test"), dir->filePath(QStringLiteral("brisvel"))));
        dialogs = std::make_unique<DialogHost>();
        // The final true builds the window for a build that can update; the auto-update case
        // rebuilds the manager with false.
        windows = std::make_unique<SettingsWindowManager>(*settings, *dialogs, true);
    }

    // Releases the members in the reverse order of init: the window manager first, and the
    // directory holding the defaults file last.
    void cleanup()
    {
        windows.reset();
        dialogs.reset();
        settings.reset();
        defaults.reset();
        dir.reset();
    }

    // Checks that there is a single window of fixed size. Equal minimum and maximum sizes mean it
    // cannot be resized. Reopening it returns the same object, and closing it only hides it.
    void oneFloatingWindowReusedAfterClose()
    {
        QVERIFY(!windows->settingsWindow());
        QWidget *window = openWindow();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(window->size(), QSize(600, 500));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

        QCOMPARE(openWindow(), window);
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        // Lets pending events run before the manager's pointer is compared again, so a window
        // removed after closing would show up here.
        QCoreApplication::processEvents();
        QCOMPARE(windows->settingsWindow(), window); // hidden, not destroyed

        // The same window comes back, showing what it showed before.
        toggle(window, QStringLiteral("Top Window"))->control()->click();
        window->close();
        QCOMPARE(openWindow(), window);
        QVERIFY(window->isVisible());
        QVERIFY(toggle(window, QStringLiteral("Top Window"))->isOn());
        // Counts top-level widgets titled Settings. Had the reopen made a second window, the count
        // would be 2.
        int settingsWindows = 0;
        for (QWidget *topLevel : QApplication::topLevelWidgets())
            settingsWindows += topLevel->windowTitle() == QLatin1String("Settings") ? 1 : 0;
        QCOMPARE(settingsWindows, 1);
    }

    // The sections are compared by title(), while their visible label is the upper-case form of
    // that title. Each row's title and subtitle labels must show exactly what the row reports.
    void sectionsAndRows()
    {
        QWidget *window = openWindow();
        const auto sections = window->findChildren<SettingsSection *>();
        QCOMPARE(sections.size(), 2);
        QCOMPARE(sections.at(0)->title(), QStringLiteral("General"));
        QCOMPARE(sections.at(1)->title(), QStringLiteral("Upload"));
        QCOMPARE(sections.at(0)->findChild<QLabel *>(QStringLiteral("sectionTitle"))->text(), QStringLiteral("GENERAL"));
        QCOMPARE(sections.at(1)->findChild<QLabel *>(QStringLiteral("sectionTitle"))->text(), QStringLiteral("UPLOAD"));

        // Six rows in the order findChildren returns them, four under General and two under
        // Upload, so the comparison also fixes the order of the rows.
        const QList<RowText> expected{
            {"General", "arrow.down.circle", "Auto-Update", "Keep Brisvel up to date with the latest features"},
            {"General", "menubar.rectangle", "Tray Icon", "Show Brisvel icon in the system tray for easy access"},
            {"General", "square.stack.3d.up", "Top Window", "Keep Brisvel window above other windows"},
            {"General", "power", "Launch at Startup", "Automatically launch Brisvel on startup"},
            {"Upload", "arrow.triangle.merge", "Conflict Behaviour", "Choose how Brisvel should handle duplicate file names"},
            {"Upload", "moon.zzz", "Sleep Prevention", "Keep computer awake while files are uploading"},
        };
        QList<RowText> shown;
        for (const SettingsSection *section : sections) {
            for (const SettingsRow *row : section->findChildren<SettingsRow *>()) {
                QCOMPARE(row->findChild<QLabel *>(QStringLiteral("title"))->text(), row->title());
                QCOMPARE(row->findChild<QLabel *>(QStringLiteral("subtitle"))->text(), row->subtitle());
                shown.append({section->title(), row->icon(), row->title(), row->subtitle()});
            }
        }
        // The sizes are compared first, so the index loop below never reads past the end of shown.
        QCOMPARE(shown.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(shown.at(i).section, expected.at(i).section);
            QCOMPARE(shown.at(i).icon, expected.at(i).icon);
            QCOMPARE(shown.at(i).title, expected.at(i).title);
            QCOMPARE(shown.at(i).subtitle, expected.at(i).subtitle);
        }
    }

    // Each row names a switch, the defaults key it is stored under and the value a fresh defaults
    // file shows. Only Top Window starts off.
    void showsTheDefaultsAndStoresEachFlip_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("initially");
        QTest::newRow("auto-update") << "Auto-Update" << "autoUpdate" << true;
        QTest::newRow("tray icon") << "Tray Icon" << "showMenuBarIcon" << true;
        QTest::newRow("top window") << "Top Window" << "keepWindowOnTop" << false;
        QTest::newRow("launch at startup") << "Launch at Startup" << "launchAtLogin" << true;
        QTest::newRow("sleep prevention") << "Sleep Prevention" << "preventSleepDuringUpload" << true;
    }

    // A click must write the flipped value both to the defaults file and to the SettingsManager
    // property of the same name. Setting that property back from outside must then change the
    // switch without the row storing anything itself.
    void showsTheDefaultsAndStoresEachFlip()
    {
        QFETCH(QString, title);
        QFETCH(QString, key);
        QFETCH(bool, initially);
        QWidget *window = openWindow();
        SettingsToggle *row = toggle(window, title);
        QVERIFY(row);
        QCOMPARE(row->isOn(), initially);
        // The key is still absent, so the value shown came from the built-in default and opening
        // the window wrote nothing.
        QVERIFY(!defaults->contains(key));

        row->control()->click();
        QCOMPARE(defaults->boolean(key), !initially);
        // The defaults key doubles as the name of the SettingsManager property, which is read and
        // written here through QObject::property and setProperty.
        QCOMPARE(settings->property(key.toLatin1().constData()).toBool(), !initially);

        // A change made elsewhere shows without being assigned back.
        settings->setProperty(key.toLatin1().constData(), initially);
        QCOMPARE(row->isOn(), initially);
    }

    // Tab goes from switch to switch and the menu; the scrolling area around
    // them is no stop of its own.
    void tabStopsAreTheRowsControls()
    {
        // The window must be active before its focus chain is walked. The six stops are the five
        // switches plus the conflict menu, all enabled in a build that can update.
        QWidget *window = openWindow();
        QVERIFY(QTest::qWaitForWindowActive(window, kLongWaitMs));
        const QList<QWidget *> chain = tabChain(window);
        // The failure message lists any stops not marked as row controls, so a failing run names
        // them.
        QVERIFY2(unmarkedStops(chain).isEmpty(), qPrintable(unmarkedStops(chain)));
        QCOMPARE(chain.size(), 6);
    }

    // The stored choice is on, yet a window for a build that cannot update must show the switch
    // disabled and off, with a fixed subtitle.
    void autoUpdateIsUnavailableInABuildThatCannotUpdate()
    {
        // Stored on: the build, not the choice, decides what the row shows.
        settings->setAutoUpdate(true);
        // Replacing the manager discards the earlier one, which had not opened a window yet, and
        // builds one with false, so it cannot update.
        windows = std::make_unique<SettingsWindowManager>(*settings, *dialogs, false);
        QWidget *window = openWindow();
        SettingsToggle *row = toggle(window, QStringLiteral("Auto-Update"));
        QVERIFY(row);
        QVERIFY(!row->control()->isEnabled());
        QVERIFY(!row->isOn());
        QCOMPARE(row->findChild<QLabel *>(QStringLiteral("subtitle"))->text(),
                 QStringLiteral("Updates are not available in this build"));
        // Not reachable by the keyboard either, and a change elsewhere does not light it up.
        row->control()->click();
        settings->setAutoUpdate(true);
        QVERIFY(!row->isOn());
        // boolean returns an optional; the stored true is still present and unchanged by both the
        // click and setAutoUpdate.
        QCOMPARE(defaults->boolean(QStringLiteral("autoUpdate")), std::optional<bool>(true));
        // The other switches stay live.
        QVERIFY(toggle(window, QStringLiteral("Top Window"))->control()->isEnabled());
    }

    // The menu has four entries, and only the first two are enabled. New Version shows while
    // nothing is stored, and choosing New Asset stores new_asset under onConflict.
    void conflictMenuOffersTwoRules()
    {
        QWidget *window = openWindow();
        auto *picker = window->findChild<ConflictResolutionPicker *>();
        QVERIFY(picker);
        QComboBox *menu = picker->control();
        QCOMPARE(menu->width(), 140);
        QStringList labels;
        for (int i = 0; i < menu->count(); ++i)
            labels.append(menu->itemText(i));
        QCOMPARE(labels, QStringList({"New Version", "New Asset", "Replace (Soon)", "Rename (Soon)"}));
        // The disabled look of the two Soon entries comes from the enabled flag of their items in
        // the menu's QStandardItemModel.
        auto *model = qobject_cast<QStandardItemModel *>(menu->model());
        QVERIFY(model->item(0)->isEnabled());
        QVERIFY(model->item(1)->isEnabled());
        QVERIFY(!model->item(2)->isEnabled());
        QVERIFY(!model->item(3)->isEnabled());
        QCOMPARE(menu->currentText(), QStringLiteral("New Version"));

        menu->setCurrentIndex(1);
        QCOMPARE(settings->onConflict(), Rule::newAsset);
        QCOMPARE(defaults->string(QStringLiteral("onConflict")), QStringLiteral("new_asset"));
        QCOMPARE(menu->currentText(), QStringLiteral("New Asset"));
    }

    // The two rows cover the two entries that are not offered yet, by their menu indexes.
    void soonRulesAreRefusedEvenWhenSelectedFromCode_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("replace") << 2;
        QTest::newRow("rename") << 3;
    }

    // setCurrentIndex can select a disabled entry. The picker must then emit nothing, keep the
    // stored rule and move the menu back to the entry it showed before.
    void soonRulesAreRefusedEvenWhenSelectedFromCode()
    {
        QFETCH(int, index);
        QWidget *window = openWindow();
        QComboBox *menu = window->findChild<ConflictResolutionPicker *>()->control();
        // Selecting New Asset first means a reverted menu can be told apart from one that merely
        // shows the default New Version.
        menu->setCurrentIndex(1);
        QCOMPARE(defaults->string(QStringLiteral("onConflict")), QStringLiteral("new_asset"));

        // The spy is made after the first change, so it counts only the refused one.
        QSignalSpy assigned(settings.get(), &SettingsManager::onConflictChanged);
        menu->setCurrentIndex(index); // a disabled item can still be made current this way
        QCOMPARE(assigned.size(), 0);
        QCOMPARE(settings->onConflict(), Rule::newAsset);
        QCOMPARE(defaults->string(QStringLiteral("onConflict")), QStringLiteral("new_asset"));
        QCOMPARE(menu->currentText(), QStringLiteral("New Asset"));
    }

    // Every row icon must be drawn from the program's own artwork. It must be 24 by 24, tinted
    // only in the palette's Highlight colour and different from every other row's icon.
    void rowIconsAreOurOwnArtworkInTheAccentColour()
    {
        // No icon theme is consulted: a bare desktop shows the same symbols.
        QIcon::setThemeName(QString());
        QIcon::setThemeSearchPaths({});
        QWidget *window = openWindow();
        const QColor accent = window->palette().color(QPalette::Highlight);
        const auto rows = window->findChildren<SettingsRow *>();
        QCOMPARE(rows.size(), 6);
        QSet<QByteArray> distinct;
        for (const SettingsRow *row : rows) {
            const auto *icon = row->findChild<QLabel *>(QStringLiteral("icon"));
            QCOMPARE(icon->size(), QSize(24, 24));
            // Converting to non-premultiplied ARGB32 lets the colour channels be compared directly
            // with the accent colour.
            const QImage image = icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
            QVERIFY2(!image.isNull(), qPrintable(row->icon()));
            int drawn = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = QColor::fromRgba(image.pixel(x, y));
                    // Pixels with alpha below 200 are skipped, because antialiased edges blend the
                    // accent colour with transparency.
                    if (pixel.alpha() < 200)
                        continue;
                    ++drawn;
                    // Premultiplied storage rounds a little.
                    QVERIFY(qAbs(pixel.red() - accent.red()) <= 3 && qAbs(pixel.green() - accent.green()) <= 3
                            && qAbs(pixel.blue() - accent.blue()) <= 3);
                }
            }
            // Requiring more than ten opaque pixels makes a blank or almost empty image fail, even
            // though it would pass the colour check.
            QVERIFY2(drawn > 10, qPrintable(row->icon()));
            // Each image's raw bytes become a set key. If two rows drew the same symbol, the set
            // would end with 5 entries instead of 6.
            distinct.insert(QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes()));
        }
        QCOMPARE(distinct.size(), 6);
    }

    // Three application font sizes, each run as its own case.
    void rowsFitTheWindowWithDesktopFonts_data()
    {
        QTest::addColumn<qreal>("pointSize");
        // The usual default sizes of Linux desktops.
        QTest::newRow("9 pt") << 9.0;
        QTest::newRow("10 pt") << 10.0;
        QTest::newRow("11 pt") << 11.0;
    }

    // The application font is changed for the duration of the case. The scope guard puts the
    // original back even when a QVERIFY returns early.
    void rowsFitTheWindowWithDesktopFonts()
    {
        QFETCH(qreal, pointSize);
        const QFont original = QApplication::font();
        QFont font = original;
        font.setPointSizeF(pointSize);
        QApplication::setFont(font);
        auto restore = qScopeGuard([&] { QApplication::setFont(original); });

        QWidget *window = openWindow();
        auto *view = window->findChild<SettingsView *>();
        QVERIFY(view);
        // Lets the pending layout requests run, so sizes and the scroll bar reflect the new font.
        QCoreApplication::processEvents();
        // Everything shows at once, with no scrolling in either direction.
        QVERIFY2(view->widget()->sizeHint().height() <= view->viewport()->height(),
                 qPrintable(QStringLiteral("%1 > %2").arg(view->widget()->sizeHint().height()).arg(view->viewport()->height())));
        QVERIFY(!view->verticalScrollBar()->isVisible());
        QVERIFY(view->widget()->sizeHint().width() <= view->viewport()->width());
        for (const SettingsRow *row : window->findChildren<SettingsRow *>()) {
            // Each text on one line, and the control inside the window.
            for (const char *name : {"title", "subtitle"}) {
                const auto *label = row->findChild<QLabel *>(QLatin1String(name));
                const QFontMetrics metrics(label->font());
                // A label less than two line spacings tall holds one line. With a line spacing of
                // 15, a 29-pixel label passes and a 30-pixel one fails.
                QVERIFY2(label->height() < 2 * metrics.lineSpacing(), qPrintable(label->text()));
                // The full text's advance must fit the label's width, so no text is cut or
                // wrapped.
                QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
            }
            // The row's rectangle is mapped into window coordinates, so it can be tested against
            // the window's own rectangle.
            const QRect inWindow(row->mapTo(window, QPoint(0, 0)), row->size());
            QVERIFY2(window->rect().contains(inWindow), qPrintable(row->title()));
        }
        // Titles keep the desktop's size; subtitles are smaller.
        const auto *row = window->findChildren<SettingsRow *>().constFirst();
        // The title keeps exactly the point size set on the application, while the subtitle must
        // be strictly smaller.
        QCOMPARE(row->findChild<QLabel *>(QStringLiteral("title"))->font().pointSizeF(), pointSize);
        QVERIFY(row->findChild<QLabel *>(QStringLiteral("subtitle"))->font().pointSizeF() < pointSize);
    }

    // A rule that is not offered yet, stored before the settings are read, must show as New
    // Version.
    void storedSoonRuleShowsAsNewVersion()
    {
        // Written before a new SettingsManager is made, so that manager reads it on construction.
        defaults->setValue(QStringLiteral("onConflict"), QStringLiteral("rename"));
        // The window manager was built from the old settings, so it goes first, before that
        // settings object is replaced.
        windows.reset();
        settings = std::make_unique<SettingsManager>(
            *defaults, AutostartEntry(QStringLiteral("com.brisvel.test"), dir->filePath(QStringLiteral("brisvel"))));
        windows = std::make_unique<SettingsWindowManager>(*settings, *dialogs, true);
        QWidget *window = openWindow();
        QCOMPARE(window->findChild<ConflictResolutionPicker *>()->control()->currentText(), QStringLiteral("New Version"));
    }
};

BRISVEL_GUI_TEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
