/*
 * Checks how popover menu rows and the adaptive button style draw and behave. Each row test builds
 * rows in a Menu popover, shows it, grabs a widget to an image with pictureOf and counts pixels
 * near an expected colour with pixelsNear. The row tests cover red destructive rows, a hover tint
 * across the full width, clicks that run the action without taking focus, titles that line up with
 * or without a symbol, and symbol lookup through Artwork. The button tests use
 * AdaptiveButtonStyle::contrast to require a ratio of at least 4.5 between text and fill, and
 * check that tint and makeLarge applied after apply keep the prominent or secondary choice.
 */
#include "TestMain.h"

#include "screens/AdaptiveButtonStyle.h"
#include "screens/Artwork.h"
#include "screens/GalleryMenuItem.h"
#include "screens/ProfileMenuItem.h"

#include <QEnterEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Pixels of the row's picture close to `color`.
int pixelsNear(const QImage &image, const QColor &color, const QRect &area)
{
    // Counts pixels whose red, green and blue differences from `color` add up to less than 40, and
    // alpha is ignored. For example, against pure red (255,0,0), the pixel (240,10,10) scores
    // 15+10+10=35 and counts, but (230,10,10) scores 45 and does not. QRect's right() and bottom()
    // are the last pixels inside, so the loops cover exactly the rectangle.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (qAbs(pixel.red() - color.red()) + qAbs(pixel.green() - color.green()) + qAbs(pixel.blue() - color.blue()) < 40)
                ++count;
        }
    }
    return count;
}

QImage pictureOf(QWidget *widget)
{
    // Converts every grab to one known format, so pixelColor reads all pictures the same way.
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// A menu of rows, as the screens build them.
struct Menu
{
    QWidget popover;
    // The popover member is declared before this one, so it exists when this initializer takes its
    // address. The layout is parented to the popover, and addWidget reparents each added row to
    // it, so the popover deletes them all when Menu goes out of scope.
    QVBoxLayout *layout = new QVBoxLayout(&popover);
    Menu()
    {
        // Zero left and right margins let each row span the popover's full width, which the click
        // test compares directly.
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(0);
        popover.resize(240, 200);
    }
    template<typename Row>
    Row *add(Row *row)
    {
        layout->addWidget(row);
        return row;
    }
    void show()
    {
        popover.show();
        // Delivers the show and layout events, so the rows have their final geometry before any
        // grab or synthetic click.
        QCoreApplication::processEvents();
    }
};

} // namespace

class TestPopoverMenuRow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void destructiveRowsAreRed()
    {
        Menu menu;
        auto *copy = menu.add(new GalleryMenuItem(QStringLiteral("link"), QStringLiteral("Copy Link"), false, {}));
        auto *remove = menu.add(new GalleryMenuItem(QStringLiteral("trash"), QStringLiteral("Delete Gallery"), true, {}));
        auto *logout = menu.add(
            new ProfileMenuItem(QStringLiteral("rectangle.portrait.and.arrow.right"), QStringLiteral("Logout"), true, {}));
        menu.show();
        const QColor red = PopoverMenuRow::destructiveColor();
        // The two destructive rows have different types, so both are cast to the shared base to
        // fit one initializer list.
        for (PopoverMenuRow *row : {static_cast<PopoverMenuRow *>(remove), static_cast<PopoverMenuRow *>(logout)}) {
            const QImage image = pictureOf(row);
            // Symbol and title both drawn in red.
            const QRect symbol(PopoverMenuRow::kHorizontalPadding, 0, PopoverMenuRow::kSymbolSize, image.height());
            // The row's text is the failure message, so a failing row names itself.
            QVERIFY2(pixelsNear(image, red, symbol) > 5, qPrintable(row->text()));
            QVERIFY2(pixelsNear(image, red, row->titleRect()) > 5, qPrintable(row->text()));
        }
        // The non-destructive row must have no near-red pixel anywhere, and its title must be
        // drawn in the palette's WindowText colour.
        QCOMPARE(pixelsNear(pictureOf(copy), red, copy->rect()), 0);
        QVERIFY(pixelsNear(pictureOf(copy), copy->palette().color(QPalette::WindowText), copy->titleRect()) > 5);
    }

    void hoverTintsTheWholeWidth()
    {
        Menu menu;
        auto *row = menu.add(new ProfileMenuItem(QStringLiteral("gear"), QStringLiteral("App Settings"), false, {}));
        menu.show();
        // Three pixels in from the right edge at mid height, well past the end of the title, so a
        // tint limited to the text area would miss it.
        const QPoint farRight(row->width() - 3, row->height() / 2);
        // The un-hovered colour is kept so the test can require an exact return to it after Leave.
        const QColor plain = pictureOf(row).pixelColor(farRight);
        QVERIFY(!row->isHovered());

        // The enter event is sent straight to the row instead of moving the real cursor. Its local
        // position is farRight, and its scene and global positions are both the mapped global
        // point.
        QEnterEvent enter(QPointF(farRight), QPointF(row->mapToGlobal(farRight)), QPointF(row->mapToGlobal(farRight)));
        QApplication::sendEvent(row, &enter);
        QVERIFY(row->isHovered());
        QColor expected = row->palette().color(QPalette::Highlight);
        const QColor base = menu.popover.palette().color(QPalette::Window);
        const qreal alpha = PopoverMenuRow::kHoverAlpha;
        // The expected tint is the highlight colour laid over the popover's window colour at
        // kHoverAlpha. For example, with an alpha of 0.25, a base red channel of 1.0 and a
        // highlight red of 0.2 give 0.75 + 0.05 = 0.8.
        expected = QColor::fromRgbF(base.redF() * (1 - alpha) + expected.redF() * alpha,
                                    base.greenF() * (1 - alpha) + expected.greenF() * alpha,
                                    base.blueF() * (1 - alpha) + expected.blueF() * alpha);
        // One point sits at the top-left corner and one at the far right. A tolerance of 2 per
        // channel absorbs rounding between the float blend and the painted pixels.
        for (const QPoint point : {QPoint(1, 1), farRight}) {
            const QColor tinted = pictureOf(row).pixelColor(point);
            QVERIFY(qAbs(tinted.red() - expected.red()) <= 2 && qAbs(tinted.green() - expected.green()) <= 2
                    && qAbs(tinted.blue() - expected.blue()) <= 2);
        }

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(row, &leave);
        QVERIFY(!row->isHovered());
        // After Leave, the far-right pixel must match the un-hovered picture exactly, not just
        // approximately.
        QCOMPARE(pictureOf(row).pixelColor(farRight), plain);
    }

    void aClickAnywhereOnTheRowRunsItsAction_data()
    {
        // Each row gives the click point as a fraction of the row width. On a 240-pixel row, 0.05,
        // 0.3 and 0.97 give x = 12, 72 and 232.
        QTest::addColumn<qreal>("across");
        QTest::newRow("on the symbol") << 0.05;
        QTest::newRow("on the title") << 0.3;
        QTest::newRow("right of the title") << 0.97;
    }

    void aClickAnywhereOnTheRowRunsItsAction()
    {
        QFETCH(qreal, across);
        Menu menu;
        int runs = 0;
        auto *row = menu.add(new GalleryMenuItem(QStringLiteral("link"), QStringLiteral("Copy Link"), false, [&runs] { ++runs; }));
        menu.show();
        // The row must be as wide as the popover, so the fractions reach the popover's far edge.
        QCOMPARE(row->width(), menu.popover.width());
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(int(row->width() * across), row->height() / 2));
        QCOMPARE(runs, 1);
        // The row never takes keyboard focus, not even from the click just made.
        QCOMPARE(row->focusPolicy(), Qt::NoFocus);
        QVERIFY(!row->hasFocus());
    }

    void titlesLineUpWithOrWithoutASymbol()
    {
        Menu menu;
        auto *chosen = menu.add(new GalleryMenuItem(QStringLiteral("checkmark"), QStringLiteral("Last Modified"), false, {}));
        // An empty symbol name stands for a row whose symbol slot stays blank.
        auto *other = menu.add(new GalleryMenuItem(QString(), QStringLiteral("Date Created"), false, {}));
        menu.show();
        QCOMPARE(chosen->titleRect().left(), other->titleRect().left());
        // The empty name keeps its place and draws nothing there.
        const QImage image = pictureOf(other);
        // The corner pixel is taken as the row's plain background.
        const QColor background = image.pixelColor(1, 1);
        // A kSymbolSize square centred vertically at the symbol's horizontal position: (height -
        // kSymbolSize) / 2 from the top.
        const QRect symbol(PopoverMenuRow::kHorizontalPadding, (other->height() - PopoverMenuRow::kSymbolSize) / 2,
                           PopoverMenuRow::kSymbolSize, PopoverMenuRow::kSymbolSize);
        // Every pixel of the square must be background, so the count equals the square's area.
        QCOMPARE(pixelsNear(image, background, symbol), symbol.width() * symbol.height());
        // The checkmark row, by contrast, draws something in the same square.
        QVERIFY(pixelsNear(pictureOf(chosen), background, symbol) < symbol.width() * symbol.height());
    }

    void rowSymbolsAreOurOwn_data()
    {
        QTest::addColumn<QString>("symbol");
        // Each listed name becomes its own data row, labelled with the name.
        for (const char *name : {"link", "arrow.up.forward.app", "trash", "checkmark", "gear", "repeat",
                                 "rectangle.portrait.and.arrow.right"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void rowSymbolsAreOurOwn()
    {
        QFETCH(QString, symbol);
        QVERIFY(Artwork::hasSymbol(symbol));
        // The symbol is rendered 16 by 16 in black, and pixels with alpha above 128 count as
        // drawn. More than 8 such pixels rules out an empty or near-empty picture.
        const QImage image = Artwork::symbolPixmap(symbol, QSize(16, 16), Qt::black).toImage();
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                drawn += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        QVERIFY(drawn > 8);
        // Names never leave the symbol folder.
        QVERIFY(!Artwork::hasSymbol(QStringLiteral("../icons/MenuBarIcon")));
        QVERIFY(Artwork::symbolPixmap(QStringLiteral("no.such.symbol"), QSize(16, 16), Qt::black).isNull());
    }

    void prominentTextReadsOnEveryShadeOfItsFill_data()
    {
        QTest::addColumn<QColor>("accent");
        QTest::addColumn<QColor>("text");
        // The first row takes whatever accent the desktop palette has. The other two pair a pale
        // accent with white text and a dark accent with black text, so the style must change the
        // fill shade for the text to read.
        QTest::newRow("desktop accent") << QApplication::palette().color(QPalette::Highlight)
                                        << QApplication::palette().color(QPalette::HighlightedText);
        QTest::newRow("pale accent, white text") << QColor(0x9c, 0xd4, 0xff) << QColor(Qt::white);
        QTest::newRow("dark accent, black text") << QColor(0x10, 0x20, 0x60) << QColor(Qt::black);
    }

    void prominentTextReadsOnEveryShadeOfItsFill()
    {
        QFETCH(QColor, accent);
        QFETCH(QColor, text);
        QPushButton button(QStringLiteral("Continue"));
        QPalette palette = button.palette();
        palette.setColor(QPalette::Highlight, accent);
        palette.setColor(QPalette::HighlightedText, text);
        button.setPalette(palette);
        // apply with false gives a prominent button (see buttonStyleDependsOnSecondaryAlone), and
        // makeLarge is applied after it.
        AdaptiveButtonStyle::apply(&button, false);
        AdaptiveButtonStyle::makeLarge(&button);
        button.resize(220, 32);

        // The style's own painting, down the left inside edge where no text is.
        const QImage picture = pictureOf(&button);
        // weakest starts at 21, and each sample along x = 5 lowers it. For a 32-pixel-high
        // picture, y runs from 4 to 27, which is 24 samples that skip the top and bottom edges.
        qreal weakest = 21;
        for (int y = 4; y < picture.height() - 4; ++y)
            weakest = std::min(weakest, AdaptiveButtonStyle::contrast(picture.pixelColor(5, y), text));
        // The weakest ratio is printed if it falls below 4.5.
        QVERIFY2(weakest >= 4.5, qPrintable(QString::number(weakest)));
    }

    void tintedTextKeepsItsHueAndReads_data()
    {
        QTest::addColumn<QColor>("tint");
        QTest::newRow("orange on a light wash") << QColor(0xf0, 0x8a, 0x00);
        QTest::newRow("yellow on a light wash") << QColor(0xff, 0xd6, 0x0a);
        // This tint is expected to read on the wash already, so the last check below should hold
        // it unchanged.
        QTest::newRow("dark enough already") << QColor(0x80, 0x00, 0x00);
    }

    void tintedTextKeepsItsHueAndReads()
    {
        QFETCH(QColor, tint);
        QPushButton button(QStringLiteral("Development"));
        AdaptiveButtonStyle::apply(&button, true);
        AdaptiveButtonStyle::tint(&button, tint);
        const QColor text = button.palette().color(QPalette::ButtonText);
        // The hue must match exactly, while the ratio against the Button colour must still reach
        // 4.5.
        QCOMPARE(text.hsvHue(), tint.hsvHue());
        QVERIFY(AdaptiveButtonStyle::contrast(text, button.palette().color(QPalette::Button)) >= 4.5);
        // When the tint already reads well enough, the text colour is the tint itself, unchanged.
        if (AdaptiveButtonStyle::contrast(tint, button.palette().color(QPalette::Button)) >= 4.5)
            QCOMPARE(text, tint);
    }

    void buttonStyleDependsOnSecondaryAlone()
    {
        QPushButton prominent(QStringLiteral("Create"));
        QPushButton secondary(QStringLiteral("Cancel"));
        AdaptiveButtonStyle::apply(&prominent, false);
        AdaptiveButtonStyle::apply(&secondary, true);
        QVERIFY(AdaptiveButtonStyle::isProminent(&prominent));
        QVERIFY(!AdaptiveButtonStyle::isProminent(&secondary));
        // Filled with (a readable shade of) the accent colour, text in the accent's text colour.
        QCOMPARE(prominent.palette().color(QPalette::ButtonText), prominent.palette().color(QPalette::HighlightedText));
        // The fill may be a different shade of the accent, but it has the same hue.
        QCOMPARE(prominent.palette().color(QPalette::Button).hue(), prominent.palette().color(QPalette::Highlight).hue());
        // A secondary button keeps the application palette's Button colour.
        QCOMPARE(secondary.palette().color(QPalette::Button), QApplication::palette().color(QPalette::Button));
        // Size and tint applied afterwards stay on top of the style.
        AdaptiveButtonStyle::tint(&secondary, QColor(Qt::red));
        AdaptiveButtonStyle::makeLarge(&secondary);
        const QColor tinted = secondary.palette().color(QPalette::ButtonText);
        QCOMPARE(tinted.hue(), QColor(Qt::red).hue());
        QVERIFY(AdaptiveButtonStyle::contrast(tinted, secondary.palette().color(QPalette::Button)) >= 4.5);
        QVERIFY(secondary.minimumHeight() >= 32);
        QVERIFY(!AdaptiveButtonStyle::isProminent(&secondary));
    }
};

BRISVEL_GUI_TEST_MAIN(TestPopoverMenuRow)
#include "tst_popovermenurow.moc"
