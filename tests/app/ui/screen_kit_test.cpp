// The screen kit's parts by variant, theme and pixel ratio: the size each variant takes from
// the component metrics, how it takes the keyboard focus and the ring it shows then, and its ink
// (the glyph's, and the hover and press ink over it);
// how a list row places its texts and how a text label wraps or elides.

#include "tests/app/ui/widget_test_support.h"

#include "app/ui/kit/badge.h"
#include "app/ui/kit/chip.h"
#include "app/ui/kit/divider.h"
#include "app/ui/kit/glyph_box.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/kit/outlined_box.h"
#include "app/ui/kit/row_geometry.h"
#include "app/ui/kit/section_header.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/kit/toggle_switch.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/floating_action_button.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace veltrana {

namespace {

const AppTheme &kitTheme(bool dark) { return dark ? AppThemes::midnight() : AppThemes::veltrana(); }

// The widget drawn at a device pixel ratio (what a 2x screen shows), in device pixels.
QImage renderAtRatio(QWidget *widget, qreal ratio)
{
    QImage image(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    widget->render(&image);
    return image;
}

// A page in the theme's background: a field first (it has the focus), then the part.
struct KitPage
{
    QWidget page;
    QLineEdit *field = new QLineEdit(&page);

    explicit KitPage(QWidget *part)
    {
        page.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&page);
        column->setContentsMargins(insets::all(space::l));
        column->addWidget(field);
        part->setParent(&page);
        const bool spreads = part->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding;
        column->addWidget(part, 0, spreads ? Qt::Alignment() : Qt::AlignLeft);
        page.resize(320, 140);
        page.show();
        field->setFocus();
    }
};

// How many device pixels of the area differ between the images and stand out (3:1) from fill.
int standingOutChanges(const QImage &before, const QImage &after, const QRect &area, const QColor &fill)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor b = after.pixelColor(x, y);
            if (!test::near(before.pixelColor(x, y), b, 8) && contrastRatio(b, fill) >= 3.0)
                ++count;
        }
    return count;
}

// The pixel of the area that differs most from fill: the glyph's ink.
QColor strongestInk(const QImage &image, const QRect &area, const QColor &fill)
{
    QColor ink = fill;
    double best = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const double ratio = contrastRatio(c, fill);
            if (ratio > best) {
                best = ratio;
                ink = c;
            }
        }
    return ink;
}

QRect deviceRect(const QRect &r, qreal ratio)
{
    return QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio).toAlignedRect();
}

// Clicks the part at a point (the focus must stay in the field), then reaches it with Tab
// (it must take the focus): *ring counts the device pixels of area that the focus made stand
// out from fill.
void ringShownByTab(KitPage &page, QWidget *part, const QPoint &clickAt, const QRect &area, qreal ratio,
                    const QColor &fill, int *ring)
{
    QTest::mouseClick(part, Qt::LeftButton, {}, clickAt);
    QVERIFY(page.field->hasFocus());
    QTest::mouseMove(&page.page, QPoint(1, 1)); // no hover layer in what follows
    const QImage clicked = renderAtRatio(&page.page, ratio);
    QTest::keyClick(page.field, Qt::Key_Tab);
    QVERIFY(part->hasFocus());
    *ring = standingOutChanges(clicked, renderAtRatio(&page.page, ratio), area, fill);
}

} // namespace

class ScreenKitTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { motion::setAnimationsEnabled(false); }
    void cleanup()
    {
        motion::setAnimationsEnabled(true);
        Theme::instance().apply(AppThemes::veltrana());
    }

    void anIconButtonTakesItsSizeFromTheMetricsAndShowsTheRingOnlyForTheKeyboard_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("tone");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<int>("glyph");
        QTest::addColumn<int>("box");
        const struct
        {
            IconButtonSize size;
            const char *name;
            int glyph, box;
        } sizes[] = {{IconButtonSize::dense, "dense", 16, 24},
                     {IconButtonSize::small, "small", 16, 32},
                     {IconButtonSize::medium, "medium", 20, 36},
                     {IconButtonSize::large, "large", 22, 40},
                     {IconButtonSize::extraLarge, "extra large", 36, 44},
                     {IconButtonSize::tile, "tile", 14, 22}};
        // The tone column: normal, error, (2) the filled variant, (3) an ink of its own (the
        // primary colour here, as a bar's foreground or a field's emphasis would be), (4) the
        // scrim variant, or (5) the shade variant.
        const auto toneName = [](int tone) {
            return tone == 5   ? "shade"
                   : tone == 4 ? "scrim"
                   : tone == 3 ? "inked"
                   : tone == 2 ? "filled"
                   : tone == int(ButtonTone::error) ? "error"
                                                    : "normal";
        };
        for (const auto &s : sizes)
            for (const int tone : {int(ButtonTone::normal), int(ButtonTone::error), 2, 3, 4, 5})
                // The tile size is for a control on a picture tile: only the shade takes it.
                for (const bool dark : {false, true})
                    if (s.size != IconButtonSize::tile || tone == 5)
                        for (const qreal ratio : {1.0, 2.0})
                            QTest::addRow("%s %s %s %gx", s.name, toneName(tone), dark ? "dark" : "light", ratio)
                                << int(s.size) << tone << dark << ratio << s.glyph << s.box;
    }

    void anIconButtonTakesItsSizeFromTheMetricsAndShowsTheRingOnlyForTheKeyboard()
    {
        QFETCH(int, size);
        QFETCH(int, tone);
        QFETCH(bool, dark);
        QFETCH(qreal, ratio);
        QFETCH(int, glyph);
        QFETCH(int, box);
        const AppTheme &theme = kitTheme(dark);
        // The tone is set in the other theme: the ink must follow the switch.
        Theme::instance().apply(kitTheme(!dark));
        auto *button = new IconButton(QStringLiteral("trash"), QStringLiteral("Remove"), IconButtonSize(size));
        const bool filled = tone == 2;
        const bool inked = tone == 3;
        const bool scrim = tone == 4;
        const bool shade = tone == 5;
        if (filled)
            button->setVariant(IconButtonVariant::filled);
        else if (scrim)
            button->setVariant(IconButtonVariant::scrim);
        else if (shade)
            button->setVariant(IconButtonVariant::shade);
        else if (inked)
            button->setInk([](const AppTheme &current) { return current.colorScheme.primary; });
        else
            button->setTone(ButtonTone(tone));
        Theme::instance().apply(theme);
        KitPage page(button);
        QVERIFY(QTest::qWaitForWindowExposed(&page.page));

        QCOMPARE(button->size(), QSize(box, box));
        QCOMPARE(button->iconSize(), QSize(glyph, glyph));
        QCOMPARE(button->toolTip(), QStringLiteral("Remove"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Remove"));
        QCOMPARE(button->focusPolicy(), Qt::TabFocus);

        const QRect area = deviceRect(button->geometry(), ratio);
        const QImage resting = renderAtRatio(&page.page, ratio);
        // Filled: a circle in the primary colour (just inside its top) under the glyph on-primary;
        // scrim: a circle of the contrast colour at 0.3 over what lies behind, under the glyph in
        // the background colour; shade: black at 0.54 under a white glyph in either theme.
        const QColor fill = filled  ? theme.colorScheme.primary
                            : scrim ? blendOver(theme.scaffoldBackground, withOpacity(theme.colors.contrast, 0.3))
                            : shade ? blendOver(theme.scaffoldBackground, withOpacity(Qt::black, 0.54))
                                    : theme.scaffoldBackground;
        if (filled || scrim || shade) {
            const QPoint top = button->mapTo(&page.page, QPoint(box / 2, space::xs)) * ratio;
            QVERIFY2(test::near(resting.pixelColor(top), fill, 3),
                     qPrintable(resting.pixelColor(top).name() + QStringLiteral(" is not ") + fill.name()));
        }
        // The glyph's box, within the square the circle holds (a large glyph's box pokes out of it).
        const int inCircle = std::min(glyph, int((box - 2) / std::sqrt(2.0)));
        const QPoint glyphCorner = button->mapTo(&page.page, QPoint((box - inCircle) / 2, (box - inCircle) / 2));
        const QRect glyphArea = deviceRect(QRect(glyphCorner, QSize(inCircle, inCircle)), ratio);
        const QColor ink = strongestInk(resting, filled || scrim || shade ? glyphArea : area, fill);
        const QColor expectedInk = filled                                   ? theme.colorScheme.onPrimary
                                   : scrim                                  ? theme.colors.background
                                   : shade                                  ? QColor(Qt::white)
                                   : inked                                  ? theme.colorScheme.primary
                                   : ButtonTone(tone) == ButtonTone::error ? theme.colorScheme.error
                                                                           : theme.colorScheme.onSurface;
        // (at 2x the glyph's edges are smoothed: the darkest pixel may lie a little off the ink)
        QVERIFY2(test::near(ink, expectedInk, 32),
                 qPrintable(ink.name() + QStringLiteral(" is not ") + expectedInk.name()));

        // A click acts without taking the focus from the field; Tab gives it the focus and the
        // ring: two pixels wide around the box, at least its edge's worth of device pixels on each side.
        int ring = 0;
        ringShownByTab(page, button, button->rect().center(), area, ratio, theme.scaffoldBackground, &ring);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(ring >= 2 * box * ratio, qPrintable(QString::number(ring)));

        // A badge without a label: a dot in the error colour inside the top-right corner.
        button->setBadge(QString());
        const QImage badged = renderAtRatio(&page.page, ratio);
        const QPoint dot =
            button->mapTo(&page.page, QPoint(box - space::xs - badgeDotSize / 2, space::xs + badgeDotSize / 2)) * ratio;
        QVERIFY2(test::near(badged.pixelColor(dot), theme.colorScheme.error, 3),
                 qPrintable(badged.pixelColor(dot).name() + QStringLiteral(" is not ") + theme.colorScheme.error.name()));

        // Busy: the spinner in place of the glyph, and no clicks.
        button->setBusy(true);
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 0);
        QVERIFY(button->isBusy());
    }

    // A text button of each variant and tone: its fill and its label's ink from the theme in
    // effect (it is made in the other one), a pointing hand, a click that acts, and the ring
    // once Tab gives it the focus.
    void aTextButtonTakesItsColoursFromItsVariantAndShowsTheRingForTheKeyboard_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<int>("tone");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<qreal>("ratio");
        const struct
        {
            ButtonVariant variant;
            const char *name;
        } variants[] = {{ButtonVariant::filled, "filled"},
                        {ButtonVariant::tonal, "tonal"},
                        {ButtonVariant::outlined, "outlined"},
                        {ButtonVariant::text, "text"}};
        for (const auto &v : variants)
            for (const ButtonTone tone : {ButtonTone::normal, ButtonTone::error})
                for (const bool dark : {false, true})
                    for (const qreal ratio : {1.0, 2.0})
                        QTest::addRow("%s %s %s %gx", v.name, tone == ButtonTone::error ? "error" : "normal",
                                      dark ? "dark" : "light", ratio)
                            << int(v.variant) << int(tone) << dark << ratio;
    }

    void aTextButtonTakesItsColoursFromItsVariantAndShowsTheRingForTheKeyboard()
    {
        QFETCH(int, variant);
        QFETCH(int, tone);
        QFETCH(bool, dark);
        QFETCH(qreal, ratio);
        const AppTheme &theme = kitTheme(dark);
        const ColorScheme &scheme = theme.colorScheme;
        const bool error = ButtonTone(tone) == ButtonTone::error;
        Theme::instance().apply(kitTheme(!dark));
        auto *button = new TextButton(QStringLiteral("Save"), ButtonVariant(variant), ButtonTone(tone));
        Theme::instance().apply(theme);
        KitPage page(button);
        QVERIFY(QTest::qWaitForWindowExposed(&page.page));
        QTest::mouseMove(&page.page, QPoint(1, 1));
        QCOMPARE(button->variant(), ButtonVariant(variant));
        QCOMPARE(button->tone(), ButtonTone(tone));
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);

        QColor fill = theme.scaffoldBackground;
        QColor ink;
        switch (ButtonVariant(variant)) {
        case ButtonVariant::filled:
            fill = error ? theme.colors.error : scheme.primary;
            ink = error ? theme.colors.background : scheme.onPrimary;
            break;
        case ButtonVariant::tonal:
            fill = error ? scheme.errorContainer : scheme.secondaryContainer;
            ink = error ? scheme.onErrorContainer : scheme.onSecondaryContainer;
            break;
        case ButtonVariant::outlined:
            ink = error ? theme.colors.error : scheme.primary;
            break;
        default:
            ink = error ? theme.colors.error : theme.textButton.foreground;
            break;
        }
        const QImage resting = renderAtRatio(&page.page, ratio);
        // The fill beside the label, halfway up; the label's ink the pixel standing out most from it.
        const QPoint beside = button->mapTo(&page.page, QPoint(space::xs + 2, button->height() / 2)) * ratio;
        QVERIFY2(test::near(resting.pixelColor(beside), fill, 3),
                 qPrintable(resting.pixelColor(beside).name() + QStringLiteral(" is not ") + fill.name()));
        // (inside the stadium's round ends and above and below the label's line: the label alone)
        const int h = button->height();
        const QColor label =
            strongestInk(resting, deviceRect(button->geometry().adjusted(h / 2, h / 4, -h / 2, -h / 4), ratio), fill);
        // (smoothed edges at 2x: the strongest pixel may lie a little off the ink)
        QVERIFY2(test::near(label, ink, 40), qPrintable(label.name() + QStringLiteral(" is not ") + ink.name()));

        QSignalSpy clicks(button, &QAbstractButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);

        // Tab from the field gives it the focus and the ring (over its fill or around it): at
        // least its height in changed device pixels on each side.
        page.field->setFocus();
        QTest::mouseMove(&page.page, QPoint(1, 1));
        const QImage before = renderAtRatio(&page.page, ratio);
        QTest::keyClick(page.field, Qt::Key_Tab);
        QVERIFY(button->hasFocus());
        const QImage focused = renderAtRatio(&page.page, ratio);
        const QRect around = deviceRect(button->geometry().adjusted(-3, -3, 3, 3), ratio);
        int ring = 0;
        for (int y = around.top(); y <= around.bottom(); ++y)
            for (int x = around.left(); x <= around.right(); ++x)
                if (!test::near(before.pixelColor(x, y), focused.pixelColor(x, y), 8))
                    ++ring;
        QVERIFY2(ring >= 2 * h * ratio, qPrintable(QString::number(ring)));
    }

    // A text field: its height from the metrics, its label its accessible name, and a leading
    // glyph (set twice: one stays) in the theme's on-surface colour before the text, in the theme
    // in effect (the field is made in the other one).
    void aTextFieldTakesItsHeightFromTheMetricsAndLeadsWithItsGlyph_data()
    {
        QTest::addColumn<bool>("glyph");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<qreal>("ratio");
        for (const bool glyph : {false, true})
            for (const bool dark : {false, true})
                for (const qreal ratio : {1.0, 2.0})
                    QTest::addRow("%s %s %gx", glyph ? "glyph" : "plain", dark ? "dark" : "light", ratio)
                        << glyph << dark << ratio;
    }

    void aTextFieldTakesItsHeightFromTheMetricsAndLeadsWithItsGlyph()
    {
        QFETCH(bool, glyph);
        QFETCH(bool, dark);
        QFETCH(qreal, ratio);
        const AppTheme &theme = kitTheme(dark);
        Theme::instance().apply(kitTheme(!dark));
        auto *field = new TextField(QStringLiteral("Channel name"));
        if (glyph) {
            field->setLeadingGlyph(QStringLiteral("search"));
            field->setLeadingGlyph(QStringLiteral("channel"));
        }
        field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        Theme::instance().apply(theme);
        KitPage page(field);
        QVERIFY(QTest::qWaitForWindowExposed(&page.page));
        QCOMPARE(field->height(), textFieldMinimumHeight);
        QCOMPARE(field->accessibleName(), QStringLiteral("Channel name"));
        QCOMPARE(int(field->actions().size()), glyph ? 1 : 0);

        // The field's fill, away from its edges and its text; the leading part stands out from it
        // only with a glyph, in on-surface.
        const QImage image = renderAtRatio(&page.page, ratio);
        const QRect inside = field->geometry().adjusted(space::xs, space::m, 0, -space::m);
        const QColor fill = test::commonestColor(image, deviceRect(inside, ratio));
        const QRect leading = deviceRect(QRect(inside.topLeft(), QSize(space::xxl, inside.height())), ratio);
        const QColor ink = strongestInk(image, leading, fill);
        if (glyph) {
            QVERIFY2(test::near(ink, theme.colorScheme.onSurface, 32),
                     qPrintable(ink.name() + QStringLiteral(" is not ") + theme.colorScheme.onSurface.name()));
            const int textStart = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
            QVERIFY2(textStart >= space::xxl, qPrintable(QString::number(textStart)));
        } else {
            QVERIFY2(test::near(ink, fill, 8), qPrintable(ink.name() + QStringLiteral(" stands out from ") + fill.name()));
        }
    }

    // A chip of each variant and its optional parts: its height from its size's metrics, its
    // width from the parts' metrics and the label, its fill from its variant and tone; one that
    // acts takes the focus by Tab only and then shows the ring, one that only shows never does.
    void aChipTakesItsSizeFromTheMetricsAndShowsTheRingOnlyForTheKeyboard_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<qreal>("ratio");
        const struct
        {
            const char *kind;
            ChipSize size;
        } kinds[] = {{"outlined", ChipSize::large},           {"outlined checked", ChipSize::large},
                     {"outlined glyph", ChipSize::medium},    {"outlined trailing glyph", ChipSize::small},
                     {"tonal removable", ChipSize::medium},   {"tonal primary", ChipSize::large},
                     {"tonal secondary showing", ChipSize::small}};
        for (const auto &k : kinds)
            for (const bool dark : {false, true})
                for (const qreal ratio : {1.0, 2.0})
                    QTest::addRow("%s %d %s %gx", k.kind, int(k.size), dark ? "dark" : "light", ratio)
                        << QString::fromLatin1(k.kind) << int(k.size) << dark << ratio;
    }

    void aChipTakesItsSizeFromTheMetricsAndShowsTheRingOnlyForTheKeyboard()
    {
        QFETCH(QString, kind);
        QFETCH(int, size);
        QFETCH(bool, dark);
        QFETCH(qreal, ratio);
        const AppTheme &theme = kitTheme(dark);
        const ColorScheme &scheme = theme.colorScheme;
        const ChipSize chipSizeName = ChipSize(size);
        const ChipMetrics metrics = chipMetrics(chipSizeName);
        const QString label = QStringLiteral("Design");
        const double labelWidth = QFontMetricsF(chipFont(chipSizeName)).horizontalAdvance(label);

        // Made in the other theme: the fill must follow the switch.
        Theme::instance().apply(kitTheme(!dark));
        const bool tonal = kind.startsWith(QLatin1String("tonal"));
        auto *chip = new Chip(label, tonal ? ChipVariant::tonal : ChipVariant::outlined, chipSizeName);
        double width = 2 * metrics.padding + labelWidth;
        QColor fill = Qt::transparent;
        if (kind == QLatin1String("outlined checked")) {
            chip->setCheckable(true);
            chip->setChecked(true);
            width += metrics.partPadding - metrics.padding + metrics.glyph + chipGap;
            fill = scheme.secondaryContainer;
        } else if (kind == QLatin1String("outlined glyph")) {
            chip->setLeadingGlyph(QStringLiteral("at"), true);
            width += metrics.partPadding - metrics.padding + metrics.glyph + chipGap;
        } else if (kind == QLatin1String("outlined trailing glyph")) {
            chip->setTrailingGlyph(QStringLiteral("close"));
            width += chipGap + metrics.glyph + metrics.partPadding - metrics.padding;
        } else if (kind == QLatin1String("tonal removable")) {
            QCOMPARE(chip->setRemovable(QString())->accessibleName(), QStringLiteral("Remove Design"));
            width += chipGap + iconButtonMetrics(IconButtonSize::dense).box + chipButtonPadding - metrics.padding;
            fill = withOpacity(scheme.surfaceContainerHighest, 0.6);
        } else if (kind == QLatin1String("tonal primary")) {
            chip->setTone(ChipTone::primary);
            fill = scheme.primaryContainer;
        } else if (kind == QLatin1String("tonal secondary showing")) {
            chip->setTone(ChipTone::secondary);
            chip->setInteractive(false);
            fill = withAlphaFactor(scheme.secondaryContainer, 0.7);
        }
        Theme::instance().apply(theme);
        KitPage page(chip);
        QVERIFY(QTest::qWaitForWindowExposed(&page.page));

        QCOMPARE(chip->size(), QSize(int(std::ceil(width)), metrics.height));
        QCOMPARE(chip->accessibleName(), label);

        // The fill as the chip draws it over the page, just inside its top edge.
        QImage expected(1, 1, QImage::Format_ARGB32_Premultiplied);
        expected.fill(theme.scaffoldBackground);
        {
            QPainter painter(&expected);
            painter.fillRect(QRect(0, 0, 1, 1), fill);
        }
        const QImage resting = renderAtRatio(&page.page, ratio);
        const QPoint at = chip->mapTo(&page.page, QPoint(chip->width() / 2, space::xs)) * ratio;
        QVERIFY2(test::near(resting.pixelColor(at), expected.pixelColor(0, 0), 3),
                 qPrintable(resting.pixelColor(at).name() + QStringLiteral(" is not ") +
                            expected.pixelColor(0, 0).name()));

        if (!chip->isInteractive()) {
            QCOMPARE(chip->focusPolicy(), Qt::NoFocus);
            QTest::keyClick(page.field, Qt::Key_Tab);
            QVERIFY(!chip->hasFocus());
            return;
        }
        QCOMPARE(chip->focusPolicy(), Qt::TabFocus);
        // A click acts without taking the focus from the field; Tab gives it the focus and the
        // ring: at least the chip's height in device pixels on each side.
        QSignalSpy clicks(chip, &QAbstractButton::clicked);
        int ring = 0;
        ringShownByTab(page, chip, QPoint(metrics.padding, chip->height() / 2),
                       deviceRect(chip->geometry().adjusted(-2, -2, 2, 2), ratio), ratio, theme.scaffoldBackground,
                       &ring);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(clicks.count(), 1);
        QVERIFY2(ring >= 2 * metrics.height * ratio, qPrintable(QString::number(ring)));
    }

    // The parts that only show something: their size from the metrics, their fill in the
    // colour of their tone, at every ratio, and no keyboard focus.
    void aShowingPartTakesItsSizeFromTheMetricsAndItsFillFromItsTone_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<qreal>("ratio");
        QStringList parts = {QStringLiteral("badge alert"), QStringLiteral("badge quiet"),
                             QStringLiteral("badge warning")};
        parts << QStringLiteral("glyph box primary") << QStringLiteral("glyph box secondary")
              << QStringLiteral("divider") << QStringLiteral("section header")
              << QStringLiteral("section header highlighted");
        for (const QString &part : parts)
            for (const bool dark : {false, true})
                for (const qreal ratio : {1.0, 2.0})
                    QTest::addRow("%s %s %gx", qPrintable(part), dark ? "dark" : "light", ratio)
                        << part << dark << ratio;
    }

    void aShowingPartTakesItsSizeFromTheMetricsAndItsFillFromItsTone()
    {
        QFETCH(QString, part);
        QFETCH(bool, dark);
        QFETCH(qreal, ratio);
        const AppTheme &theme = kitTheme(dark);
        Theme::instance().apply(theme);
        const ColorScheme &scheme = theme.colorScheme;

        QWidget *widget = nullptr;
        QSize size;        // the size the metrics give (width 0: whatever the layout gives)
        QPoint probe;      // a logical point of the part that shows its fill
        QColor fill;       // the fill there
        if (part.startsWith(QLatin1String("badge"))) {
            const BadgeTone tone = part.endsWith(QLatin1String("alert"))   ? BadgeTone::alert
                                   : part.endsWith(QLatin1String("quiet")) ? BadgeTone::quiet
                                                                           : BadgeTone::warning;
            auto *badge = new Badge(QStringLiteral("12"), tone);
            const QFontMetrics metrics(theme.textTheme.labelSmall().font());
            const int padding = tone == BadgeTone::alert ? badgeAlertPadding : badgeLabelPadding;
            size = QSize(metrics.horizontalAdvance(QStringLiteral("12")) + 2 * padding,
                         metrics.height() + 2 * space::xxs);
            probe = QPoint(padding / 2 + 1, size.height() / 2);
            fill = tone == BadgeTone::alert ? scheme.error
                   : tone == BadgeTone::quiet ? scheme.secondaryContainer
                                              : scheme.errorContainer;
            widget = badge;
        }
        else if (part.startsWith(QLatin1String("glyph box"))) {
            const bool primary = part.endsWith(QLatin1String("primary"));
            widget =
                new GlyphBox(QStringLiteral("link"), 20, primary ? GlyphBoxTone::primary : GlyphBoxTone::secondary);
            size = QSize(20 + 2 * glyphBoxPadding, 20 + 2 * glyphBoxPadding);
            probe = QPoint(size.width() / 2, 2);
            fill = primary ? withAlphaFactor(scheme.primaryContainer, 0.3) : scheme.secondaryContainer;
        } else if (part == QLatin1String("divider")) {
            widget = new Divider(nullptr, space::l, space::xl);
            size = QSize(0, space::xl);
            probe = QPoint(space::l + 2, space::xl / 2);
            fill = scheme.outlineVariant;
        } else {
            // Made in the other theme: the spread of its letters must outlast the switch.
            Theme::instance().apply(kitTheme(!dark));
            auto *header = new SectionHeader(QStringLiteral("Members"));
            header->setHighlighted(part.endsWith(QLatin1String("highlighted")));
            Theme::instance().apply(theme);
            QCOMPARE(header->title(), QStringLiteral("MEMBERS"));
            const QFont font = header->label()->font();
            QCOMPARE(font.letterSpacingType(), QFont::AbsoluteSpacing);
            QVERIFY2(std::abs(font.letterSpacing() - sectionHeaderLetterSpacing) < 0.02,
                     qPrintable(QString::number(font.letterSpacing())));
            QCOMPARE(header->label()->palette().color(QPalette::WindowText),
                     header->highlighted() ? scheme.primary : scheme.onSurfaceVariant);
            widget = header;
        }
        KitPage page(widget);
        QVERIFY(QTest::qWaitForWindowExposed(&page.page));
        QCOMPARE(widget->focusPolicy(), Qt::NoFocus);
        if (!size.isValid())
            return;
        if (size.width() > 0)
            QCOMPARE(widget->size(), size);
        else
            QCOMPARE(widget->height(), size.height());

        // The fill as the part draws it over the page.
        QImage expected(1, 1, QImage::Format_ARGB32_Premultiplied);
        expected.fill(theme.scaffoldBackground);
        {
            QPainter painter(&expected);
            painter.fillRect(QRect(0, 0, 1, 1), fill);
        }
        const QImage image = renderAtRatio(&page.page, ratio);
        const QPoint at = (widget->mapTo(&page.page, probe) * ratio);
        QVERIFY2(test::near(image.pixelColor(at), expected.pixelColor(0, 0), 3),
                 qPrintable(image.pixelColor(at).name() + QStringLiteral(" is not ") +
                            expected.pixelColor(0, 0).name()));
    }

    // Everything that acts shades itself with the one ink: its label's or glyph's colour over
    // its fill, at inkHoverOpacity under the pointer and at inkPressOpacity while pressed, in
    // both themes.
    void whatActsShowsTheOneInkUnderThePointerAndWhilePressed_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("pressed");
        for (const char *part :
             {"list row", "chip", "filled icon button", "inked icon button", "scrim icon button", "shade icon button",
              "outlined box", "floating action button", "filled button", "tonal button", "outlined button", "switch"})
            for (const bool dark : {false, true})
                for (const bool pressed : {false, true})
                    QTest::addRow("%s %s %s", part, dark ? "dark" : "light", pressed ? "pressed" : "hovered")
                        << QString::fromLatin1(part) << dark << pressed;
    }

    void whatActsShowsTheOneInkUnderThePointerAndWhilePressed()
    {
        QFETCH(QString, part);
        QFETCH(bool, dark);
        QFETCH(bool, pressed);
        const AppTheme &theme = kitTheme(dark);
        const ColorScheme &scheme = theme.colorScheme;
        Theme::instance().apply(theme);
        QAbstractButton *button = nullptr;
        QColor ink;
        if (part == QLatin1String("list row")) {
            button = new ListRow(nullptr, QStringLiteral("Photos"), QStringLiteral("Attach a photo"));
            ink = scheme.onSurface;
        } else if (part == QLatin1String("chip")) {
            button = new Chip(QStringLiteral("Design"), ChipVariant::tonal, ChipSize::large);
            ink = scheme.onSurface;
        } else if (part == QLatin1String("filled icon button")) {
            auto *icon = new IconButton(QStringLiteral("send"), QStringLiteral("Send"), IconButtonSize::large);
            icon->setVariant(IconButtonVariant::filled);
            button = icon;
            ink = scheme.onPrimary;
        } else if (part == QLatin1String("inked icon button")) {
            // An ink of its own (a bar's foreground, a field's emphasis): the state layer takes it too.
            auto *icon = new IconButton(QStringLiteral("back"), QStringLiteral("Back"), IconButtonSize::large);
            icon->setInk([](const AppTheme &current) { return current.colorScheme.primary; });
            button = icon;
            ink = scheme.primary;
        } else if (part == QLatin1String("scrim icon button")) {
            // Over a picture: the state layer in the glyph's background colour.
            auto *icon = new IconButton(QStringLiteral("chevronRight"), QStringLiteral("Next"), IconButtonSize::large);
            icon->setVariant(IconButtonVariant::scrim);
            button = icon;
            ink = theme.colors.background;
        } else if (part == QLatin1String("shade icon button")) {
            // On a picture a person chose: white in either theme.
            auto *icon = new IconButton(QStringLiteral("close"), QStringLiteral("Remove"), IconButtonSize::tile);
            icon->setVariant(IconButtonVariant::shade);
            button = icon;
            ink = Qt::white;
        } else if (part == QLatin1String("outlined box")) {
            auto *box = new OutlinedBox(corner::m);
            box->setMinimumSize(fieldMinimumWidth, textFieldMinimumHeight);
            button = box;
            ink = scheme.onSurface;
        } else if (part == QLatin1String("floating action button")) {
            button = new FloatingActionButton(QStringLiteral("add"), QStringLiteral("New task"));
            const QColor foreground = theme.floatingActionButton.foreground;
            ink = foreground.isValid() ? foreground : scheme.onPrimaryContainer;
        } else if (part == QLatin1String("switch")) {
            button = new ToggleSwitch;
            ink = scheme.onSurface;
        } else if (part == QLatin1String("tonal button")) {
            button = new TextButton(QStringLiteral("Save"), ButtonVariant::tonal);
            ink = scheme.onSecondaryContainer;
        } else if (part == QLatin1String("outlined button")) {
            button = new TextButton(QStringLiteral("Save"), ButtonVariant::outlined);
            ink = scheme.primary;
        } else {
            button = new TextButton(QStringLiteral("Save"), ButtonVariant::filled);
            ink = scheme.onPrimary;
        }
        KitPage page(button);
        QVERIFY(QTest::qWaitForWindowExposed(&page.page));
        // The pointer moves through the window, as a real one does (the widget under it learns so).
        QWindow *window = page.page.windowHandle();
        QTest::mouseMove(window, QPoint(1, 1));
        const QRect area = button->geometry();
        const QColor rest = test::commonestColor(renderAtRatio(&page.page, 1), area);

        const QPoint at = area.center();
        QTest::mouseMove(window, at);
        QTRY_VERIFY(button->underMouse());
        if (pressed) {
            QTest::mousePress(window, Qt::LeftButton, {}, at);
            QVERIFY(button->isDown());
        }
        const QColor shaded = test::commonestColor(renderAtRatio(&page.page, 1), area);
        if (pressed) // let go away from it: no click (a switch keeps its value)
            QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(1, 1));
        const QColor expected = blendOver(rest, withOpacity(ink, pressed ? inkPressOpacity : inkHoverOpacity));
        QVERIFY2(test::near(shaded, expected, 3),
                 qPrintable(QStringLiteral("%1 over %2 is not %3").arg(shaded.name(), rest.name(), expected.name())));

        // Away from it, the ink is gone.
        QTest::mouseMove(window, QPoint(1, 1));
        QTRY_VERIFY(!button->underMouse());
        QCOMPARE(test::commonestColor(renderAtRatio(&page.page, 1), area), rest);
    }

    // A text field under the pointer takes the same ink over its panel (on-surface, as its text).
    void aTextFieldUnderThePointerTakesTheOneInk_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void aTextFieldUnderThePointerTakesTheOneInk()
    {
        QFETCH(bool, dark);
        const AppTheme &theme = kitTheme(dark);
        Theme::instance().apply(theme);
        auto *hovered = new TextField(QStringLiteral("Name"));
        KitPage page(hovered); // the page's own field keeps the focus
        QVERIFY(QTest::qWaitForWindowExposed(&page.page));
        QWindow *window = page.page.windowHandle();
        QTest::mouseMove(window, QPoint(1, 1));
        const QRect area = hovered->geometry();
        const QColor rest = test::commonestColor(renderAtRatio(&page.page, 1), area);
        QTest::mouseMove(window, area.center());
        QTRY_VERIFY(hovered->underMouse());
        const QColor shaded = test::commonestColor(renderAtRatio(&page.page, 1), area);
        const QColor expected = blendOver(rest, withOpacity(theme.colorScheme.onSurface, inkHoverOpacity));
        QVERIFY2(test::near(shaded, expected, 3),
                 qPrintable(QStringLiteral("%1 over %2 is not %3").arg(shaded.name(), rest.name(), expected.name())));
    }

    // The switch: its box the track and the focus ring's room, the track in the theme's switch
    // colour for its value, the thumb at the end that says the value.
    void aSwitchTakesItsSizeFromTheMetricsAndItsColoursFromTheTheme_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("dark");
        for (const bool on : {false, true})
            for (const bool dark : {false, true})
                QTest::addRow("%s %s", on ? "on" : "off", dark ? "dark" : "light") << on << dark;
    }

    void aSwitchTakesItsSizeFromTheMetricsAndItsColoursFromTheTheme()
    {
        QFETCH(bool, on);
        QFETCH(bool, dark);
        const AppTheme &theme = kitTheme(dark);
        Theme::instance().apply(theme);
        auto *toggle = new ToggleSwitch;
        toggle->setChecked(on);
        KitPage page(toggle);
        QVERIFY(QTest::qWaitForWindowExposed(&page.page));
        QTest::mouseMove(&page.page, QPoint(1, 1));
        QCOMPARE(toggle->size(), QSize(switchTrackWidth + 2 * space::xxs, switchTrackHeight + 2 * space::xxs));

        const QImage image = renderAtRatio(&page.page, 1);
        const QColor behind = theme.scaffoldBackground;
        const SwitchTheme &colours = theme.switchTheme;
        const int middle = toggle->height() / 2;
        // The thumb sits half the track's height from the end that says the value; the track
        // shows between the thumb and the other end.
        const int end = space::xxs + switchTrackHeight / 2;
        const int thumbX = on ? toggle->width() - end : end;
        const int quarter = space::xxs + switchTrackHeight / 4;
        const int trackX = on ? quarter : toggle->width() - quarter;
        const QColor thumb = image.pixelColor(toggle->mapTo(&page.page, QPoint(thumbX, middle)));
        const QColor track = image.pixelColor(toggle->mapTo(&page.page, QPoint(trackX, middle)));
        const QColor expectedThumb = on ? colours.selectedThumb : colours.thumb;
        const QColor expectedTrack = blendOver(behind, on ? colours.selectedTrack : colours.track);
        QVERIFY2(test::near(thumb, expectedThumb, 3),
                 qPrintable(thumb.name() + QStringLiteral(" is not ") + expectedThumb.name()));
        QVERIFY2(test::near(track, expectedTrack, 3),
                 qPrintable(track.name() + QStringLiteral(" is not ") + expectedTrack.name()));

        // A click toggles it.
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(toggle->isChecked(), !on);
    }

    // A row taller than its texts need, asked to centre them: the title and subtitle keep the
    // heights they need, space::xxs apart, and sit as far from the row's top as from its bottom.
    void aListRowCentresItsTextsWhenAsked_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<int>("titleLines");
        QTest::addColumn<int>("height");
        const QString longTitle = QStringLiteral("The last container goes onto the quay before the evening tide turns");
        QTest::addRow("title alone") << QStringLiteral("Photos") << QString() << 1 << 56;
        QTest::addRow("title and subtitle") << QStringLiteral("Audio") << QStringLiteral("Attach an audio file") << 1
                                            << 64;
        QTest::addRow("two-line title and subtitle") << longTitle << QStringLiteral("Pinned by Ana") << 2 << 120;
    }

    void aListRowCentresItsTextsWhenAsked()
    {
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(int, titleLines);
        QFETCH(int, height);
        ListRow::Options options;
        options.titleLines = titleLines;
        options.minimumHeight = height;
        options.textsCentered = true;
        ListRow row(nullptr, title, subtitle, nullptr, options);
        row.resize(240, row.heightForWidth(240));
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QCOMPARE(row.height(), height);

        QList<TextLabel *> texts{row.titleLabel()};
        if (row.subtitleLabel())
            texts << row.subtitleLabel();
        for (TextLabel *text : texts) {
            const int needed =
                text->hasHeightForWidth() ? text->heightForWidth(text->width()) : text->sizeHint().height();
            QCOMPARE(text->height(), needed);
        }
        QCOMPARE(row.titleLabel()->shownText().count(QLatin1Char('\n')) + 1, titleLines);
        if (row.subtitleLabel())
            QCOMPARE(row.subtitleLabel()->geometry().top() - row.titleLabel()->geometry().bottom() - 1, space::xxs);
        const int above = texts.first()->geometry().top();
        const int below = row.height() - texts.last()->geometry().bottom() - 1;
        QVERIFY2(std::abs(above - below) <= 1, qPrintable(QStringLiteral("%1 above, %2 below").arg(above).arg(below)));
    }

    // The kit's row and a row an item delegate paints take their places from one geometry: the
    // leading and trailing parts centred at either end inside the padding, the texts between
    // them a gap away, together in the middle; the same height for the same parts.
    void aListRowAndAPaintedRowPlaceTheirPartsAlike_data()
    {
        QTest::addColumn<bool>("leading");
        QTest::addColumn<bool>("trailing");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<int>("minimumHeight");
        for (const bool leading : {false, true})
            for (const bool trailing : {false, true})
                for (const QString &subtitle : {QString(), QStringLiteral("Attach an audio file")})
                    for (const int minimumHeight : {listRowMinimumHeight, 72})
                        QTest::addRow("%s %s %s %d", leading ? "leading" : "-", trailing ? "trailing" : "-",
                                      subtitle.isEmpty() ? "title" : "title and subtitle", minimumHeight)
                            << leading << trailing << subtitle << minimumHeight;
    }

    void aListRowAndAPaintedRowPlaceTheirPartsAlike()
    {
        QFETCH(bool, leading);
        QFETCH(bool, trailing);
        QFETCH(QString, subtitle);
        QFETCH(int, minimumHeight);
        const QString title = QStringLiteral("Audio");
        ListRow::Options options;
        options.horizontalPadding = space::m;
        options.minimumHeight = minimumHeight;
        options.textsCentered = true;
        auto *box = leading ? new GlyphBox(QStringLiteral("link"), 20, GlyphBoxTone::primary) : nullptr;
        auto *end = trailing ? new IconButton(QStringLiteral("more"), QStringLiteral("More"), IconButtonSize::small)
                             : nullptr;
        ListRow row(box, title, subtitle, end, options);
        const int width = 320;
        row.resize(width, row.heightForWidth(width));
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));

        RowParts parts;
        parts.padding = space::m;
        parts.minimumHeight = minimumHeight;
        if (box)
            parts.leading = box->sizeHint();
        if (end)
            parts.trailing = end->size();
        const QFont titleFont = row.titleLabel()->font();
        const QFont subtitleFont = currentTheme().textTheme.bodyMedium().font();
        QCOMPARE(row.height(), paintedRowHeight(parts, width, title, titleFont, 1, subtitle, subtitleFont));
        const PaintedRow painted =
            layOutPaintedRow(parts, row.rect(), title, titleFont, 1, subtitle, subtitleFont);
        if (box) {
            QCOMPARE(box->geometry(), painted.frame.leading);
            QCOMPARE(box->geometry().left(), space::m);
            QCOMPARE(row.titleLabel()->geometry().left(), box->geometry().right() + 1 + listRowGap);
        } else {
            QCOMPARE(row.titleLabel()->geometry().left(), space::m);
        }
        if (end) {
            QCOMPARE(end->geometry(), painted.frame.trailing);
            QCOMPARE(end->geometry().right(), width - space::m - 1);
        }
        QCOMPARE(row.titleLabel()->geometry().left(), painted.boxes.title.left());
        QCOMPARE(row.titleLabel()->geometry().width(), painted.boxes.title.width());
        // The texts sit together in the middle (a pixel either way for the labels' own heights).
        QVERIFY2(std::abs(row.titleLabel()->geometry().top() - painted.boxes.title.top()) <= 1,
                 qPrintable(QStringLiteral("%1, painted %2").arg(row.titleLabel()->geometry().top())
                                .arg(painted.boxes.title.top())));
        if (!subtitle.isEmpty())
            QCOMPARE(row.subtitleLabel()->geometry().top() - row.titleLabel()->geometry().bottom() - 1, space::xxs);
        const int above = painted.boxes.title.top();
        const QRect last = subtitle.isEmpty() ? painted.boxes.title : painted.boxes.subtitle;
        QVERIFY(std::abs(above - (row.height() - last.bottom() - 1)) <= 1);
    }

    // Parts on a painted row's title line: one before the title, one right after its text; the
    // title gives up their room before it is elided, the parts sit in the middle of its line,
    // and a part taller than the title makes the line (and the row) taller.
    void aTitleLinePartFollowsTheTitleAndTakesItsRoomFromIt_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QSize>("titleLeading");
        QTest::addColumn<QSize>("titleTrailing");
        QTest::addColumn<bool>("trailing");
        QTest::addColumn<bool>("elided");
        const QString shortTitle = QStringLiteral("Design");
        const QString longTitle = QStringLiteral("The design review of the quarterly roadmap and its open questions");
        const QSize dot(7, 7), time(40, 14), tall(56, 40);
        QTest::addRow("short, after") << shortTitle << QSize() << time << false << false;
        QTest::addRow("short, after, row trailing") << shortTitle << QSize() << time << true << false;
        QTest::addRow("long, after") << longTitle << QSize() << time << false << true;
        QTest::addRow("long, after, row trailing") << longTitle << QSize() << time << true << true;
        QTest::addRow("short, before") << shortTitle << dot << QSize() << false << false;
        QTest::addRow("long, before and after") << longTitle << dot << time << true << true;
        QTest::addRow("short, after, taller than the title") << shortTitle << QSize() << tall << false << false;
    }

    void aTitleLinePartFollowsTheTitleAndTakesItsRoomFromIt()
    {
        QFETCH(QString, title);
        QFETCH(QSize, titleLeading);
        QFETCH(QSize, titleTrailing);
        QFETCH(bool, trailing);
        QFETCH(bool, elided);
        RowParts parts;
        parts.leading = QSize(32, 32);
        if (trailing)
            parts.trailing = QSize(24, 24);
        parts.titleLeading = titleLeading;
        parts.titleTrailing = titleTrailing;
        parts.padding = space::m;
        const QFont titleFont = currentTheme().textTheme.bodyLarge().font();
        const QFont subtitleFont = currentTheme().textTheme.bodyMedium().font();
        const QString subtitle = QStringLiteral("Tomorrow at ten");
        const int width = 320;
        const int height = paintedRowHeight(parts, width, title, titleFont, 1, subtitle, subtitleFont);
        const QRect rect(0, 0, width, height);
        const PaintedRow row = layOutPaintedRow(parts, rect, title, titleFont, 1, subtitle, subtitleFont);
        const QRect texts = row.frame.texts;
        const RowTextBoxes &boxes = row.boxes;

        QCOMPARE(row.texts.title.lines.size(), 1);
        QCOMPARE(row.texts.title.lines.first().endsWith(QChar(0x2026)), elided);
        const int shown = int(std::ceil(row.texts.title.width));
        const int before = titleLeading.isEmpty() ? 0 : titleLeading.width() + parts.titleGap;
        QCOMPARE(boxes.title.left(), texts.left() + before);
        QCOMPARE(boxes.subtitle.left(), texts.left());
        QCOMPARE(boxes.titleLeading.isEmpty(), titleLeading.isEmpty());
        QCOMPARE(boxes.titleTrailing.isEmpty(), titleTrailing.isEmpty());
        if (!titleLeading.isEmpty()) {
            QCOMPARE(boxes.titleLeading.size(), titleLeading);
            QCOMPARE(boxes.titleLeading.left(), texts.left());
        }
        int lineTop = boxes.title.top();
        int lineBottom = boxes.title.bottom();
        for (const QRect &part : {boxes.titleLeading, boxes.titleTrailing}) {
            if (part.isEmpty())
                continue;
            // In the middle of the title (a pixel either way for an odd difference).
            QVERIFY2(std::abs(2 * part.top() + part.height() - 2 * boxes.title.top() - boxes.title.height()) <= 1,
                     qPrintable(QStringLiteral("part %1+%2, title %3+%4")
                                    .arg(part.top()).arg(part.height()).arg(boxes.title.top())
                                    .arg(boxes.title.height())));
            lineTop = std::min(lineTop, part.top());
            lineBottom = std::max(lineBottom, part.bottom());
        }
        if (!titleTrailing.isEmpty()) {
            QCOMPARE(boxes.titleTrailing.size(), titleTrailing);
            QCOMPARE(boxes.titleTrailing.left(), boxes.title.left() + shown + parts.titleGap);
            QVERIFY(boxes.titleTrailing.right() <= texts.right());
        }
        // The title keeps to the room the parts leave, and only a title wider than that is elided.
        QVERIFY(before + shown <= texts.width() - (titleTrailing.isEmpty() ? 0 : parts.titleGap + titleTrailing.width()));
        QCOMPARE(boxes.title.width(), titleTrailing.isEmpty() ? rowTitleWidth(parts, texts.width()) : shown);
        QVERIFY(!boxes.title.intersects(boxes.titleTrailing));
        // The subtitle below the whole title line, the texts in the middle of the row.
        QCOMPARE(boxes.subtitle.top(), lineBottom + 1 + parts.textGap);
        QVERIFY(std::abs((lineTop - rect.top()) - (rect.bottom() - boxes.subtitle.bottom())) <= 1);
        const int line = lineBottom - lineTop + 1;
        QCOMPARE(line, std::max({wrappedHeight(row.texts.title), titleLeading.height(), titleTrailing.height()}));
        QCOMPARE(height, std::max(parts.minimumHeight,
                                  line + parts.textGap + wrappedHeight(row.texts.subtitle) + 2 * parts.verticalPadding));
    }

    // A row laid out from the top starts its leading and trailing parts and its texts at the
    // top of its content, whichever is the taller, and is as high as a row laid out in the middle.
    void aTopAlignedRowStartsItsPartsAndTextsAtItsTop_data()
    {
        QTest::addColumn<int>("leadingSide");
        QTest::addColumn<int>("minimumHeight");
        QTest::addRow("texts taller than the avatar") << 22 << 0;
        QTest::addRow("avatar taller than the texts") << 64 << 0;
        QTest::addRow("taller than both") << 22 << 120;
    }

    void aTopAlignedRowStartsItsPartsAndTextsAtItsTop()
    {
        QFETCH(int, leadingSide);
        QFETCH(int, minimumHeight);
        RowParts parts;
        parts.leading = QSize(leadingSide, leadingSide);
        parts.trailing = QSize(16, 16);
        parts.titleTrailing = QSize(30, 12);
        parts.padding = space::m;
        parts.minimumHeight = minimumHeight;
        const QFont titleFont = currentTheme().textTheme.labelMedium().font();
        const QFont subtitleFont = currentTheme().textTheme.bodySmall().font();
        const QString title = QStringLiteral("Ana");
        const QString subtitle = QStringLiteral("Morning all! The standup moves to ten tomorrow, and the review to "
                                                "Friday after lunch, in the big room");
        const int width = 240;
        RowParts centred = parts;
        parts.topAligned = true;
        const int height = paintedRowHeight(parts, width, title, titleFont, 1, subtitle, subtitleFont, 2);
        QCOMPARE(height, paintedRowHeight(centred, width, title, titleFont, 1, subtitle, subtitleFont, 2));
        const QRect rect(0, 10, width, height);
        const PaintedRow row = layOutPaintedRow(parts, rect, title, titleFont, 1, subtitle, subtitleFont, 2);
        const int top = rect.top() + parts.verticalPadding;
        QCOMPARE(row.frame.leading.top(), top);
        QCOMPARE(row.frame.trailing.top(), top);
        QCOMPARE(std::min(row.boxes.title.top(), row.boxes.titleTrailing.top()), top);
        QCOMPARE(row.texts.subtitle.lines.size(), 2);
        QVERIFY(row.boxes.subtitle.bottom() <= rect.bottom() - parts.verticalPadding);
    }

    // A part after a title's last line (label dots after a title of two lines) follows the text
    // of that line and sits in its middle; the title gives up the part's room on every line, and
    // a part taller than a line makes the title's line, and the row, taller.
    void aTitlePartAfterTheLastLineFollowsThatLine_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("titleLines");
        QTest::addColumn<QSize>("part");
        QTest::addColumn<int>("shownLines");
        const QString shortTitle = QStringLiteral("Design");
        const QString longTitle = QStringLiteral("The design review of the quarterly roadmap and its open questions "
                                                 "for the whole team");
        const QSize dots(44, 8), tall(30, 40);
        QTest::addRow("one line") << shortTitle << 2 << dots << 1;
        QTest::addRow("two lines") << longTitle << 2 << dots << 2;
        QTest::addRow("three lines") << longTitle << 3 << dots << 3;
        QTest::addRow("two lines, part taller than a line") << longTitle << 2 << tall << 2;
        QTest::addRow("one line, part taller than the line") << shortTitle << 2 << tall << 1;
    }

    void aTitlePartAfterTheLastLineFollowsThatLine()
    {
        QFETCH(QString, title);
        QFETCH(int, titleLines);
        QFETCH(QSize, part);
        QFETCH(int, shownLines);
        RowParts parts;
        parts.leading = QSize(36, 36);
        parts.trailing = QSize(20, 36);
        parts.titleTrailing = part;
        parts.titleTrailingOnLastLine = true;
        parts.padding = space::xs;
        parts.topAligned = true;
        const QFont titleFont = currentTheme().textTheme.bodyLarge().font();
        const int width = 300;
        const int height = paintedRowHeight(parts, width, title, titleFont, titleLines);
        const QRect rect(0, 20, width, height);
        const PaintedRow row = layOutPaintedRow(parts, rect, title, titleFont, titleLines);
        const QRect texts = row.frame.texts;
        const RowTextBoxes &boxes = row.boxes;
        const WrappedText &wrapped = row.texts.title;
        QCOMPARE(wrapped.lines.size(), shownLines);

        const int room = texts.width() - parts.titleGap - part.width();
        QCOMPARE(rowTitleWidth(parts, texts.width()), room);
        // (An elided line may come out a fraction of a pixel wider than asked.)
        QVERIFY2(wrapped.width < room + 1, qPrintable(QStringLiteral("%1 in %2").arg(wrapped.width).arg(room)));
        const int lineHeight = int(std::ceil(wrapped.lineHeight));
        const int lastLineTop = boxes.title.top() + (shownLines - 1) * lineHeight;
        const int lastWidth = int(std::ceil(QFontMetricsF(titleFont).horizontalAdvance(wrapped.lines.last())));
        QCOMPARE(boxes.titleTrailing.size(), part);
        QCOMPARE(boxes.titleTrailing.left(), texts.left() + std::min(lastWidth, room) + parts.titleGap);
        QVERIFY(boxes.titleTrailing.right() <= texts.right());
        // In the middle of the last line (a pixel either way for an odd difference); one taller
        // than the last of several lines hangs from its top, clear of the line above.
        if (shownLines == 1 || part.height() <= lineHeight)
            QVERIFY2(std::abs(2 * boxes.titleTrailing.top() + part.height() - 2 * lastLineTop - lineHeight) <= 1,
                     qPrintable(QStringLiteral("part %1+%2, last line %3+%4")
                                    .arg(boxes.titleTrailing.top()).arg(part.height()).arg(lastLineTop)
                                    .arg(lineHeight)));
        else
            QCOMPARE(boxes.titleTrailing.top(), lastLineTop);
        // The title and its part from the top of the row's content, and inside the row.
        const int top = rect.top() + parts.verticalPadding;
        QCOMPARE(std::min(boxes.title.top(), boxes.titleTrailing.top()), top);
        const int bottom = std::max(boxes.title.bottom(), boxes.titleTrailing.bottom());
        QCOMPARE(height, std::max({parts.minimumHeight, bottom - top + 1 + 2 * parts.verticalPadding,
                                   parts.leading.height() + 2 * parts.verticalPadding}));
        QVERIFY(bottom <= rect.bottom() - parts.verticalPadding);
    }

    // A body the delegate fills itself (a flow of chips) sits under the title and the subtitle,
    // textGap below them, as wide as the texts' column and as high as the delegate asks; the row
    // grows by it, and the texts with the body stay in the middle of the row or at its top.
    void aRowBodyFollowsTheTextsAndTheRowMakesRoomForIt_data()
    {
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<int>("bodyHeight");
        QTest::addColumn<bool>("topAligned");
        QTest::addColumn<int>("minimumHeight");
        const QString subtitle = QStringLiteral("Tomorrow at ten");
        for (const bool topAligned : {false, true}) {
            const char *place = topAligned ? "top" : "middle";
            QTest::addRow("title, body, %s", place) << QString() << 16 << topAligned << listRowMinimumHeight;
            QTest::addRow("title, subtitle, body, %s", place) << subtitle << 16 << topAligned << listRowMinimumHeight;
            QTest::addRow("title, tall body, %s", place) << QString() << 50 << topAligned << listRowMinimumHeight;
            QTest::addRow("title, body, tall row, %s", place) << QString() << 16 << topAligned << 120;
        }
    }

    void aRowBodyFollowsTheTextsAndTheRowMakesRoomForIt()
    {
        QFETCH(QString, subtitle);
        QFETCH(int, bodyHeight);
        QFETCH(bool, topAligned);
        QFETCH(int, minimumHeight);
        RowParts parts;
        parts.leading = QSize(36, 36);
        parts.padding = space::m;
        parts.topAligned = topAligned;
        parts.minimumHeight = minimumHeight;
        parts.bodyHeight = bodyHeight;
        const QFont titleFont = currentTheme().textTheme.bodyLarge().font();
        const QFont subtitleFont = currentTheme().textTheme.bodyMedium().font();
        const QString title = QStringLiteral("Design");
        const int width = 320;
        const int height = paintedRowHeight(parts, width, title, titleFont, 1, subtitle, subtitleFont);
        const QRect rect(0, 10, width, height);
        const PaintedRow row = layOutPaintedRow(parts, rect, title, titleFont, 1, subtitle, subtitleFont);
        const RowTextBoxes &boxes = row.boxes;
        const QRect over = subtitle.isEmpty() ? boxes.title : boxes.subtitle;
        QCOMPARE(boxes.body, QRect(row.frame.texts.left(), over.bottom() + 1 + parts.textGap,
                                   row.frame.texts.width(), bodyHeight));
        const int texts = boxes.body.bottom() - boxes.title.top() + 1;
        QCOMPARE(height, std::max({minimumHeight, texts + 2 * parts.verticalPadding,
                                   parts.leading.height() + 2 * parts.verticalPadding}));
        const int above = boxes.title.top() - rect.top();
        const int below = rect.bottom() - boxes.body.bottom();
        if (topAligned)
            QCOMPARE(above, parts.verticalPadding);
        else
            QVERIFY2(std::abs(above - below) <= 1,
                     qPrintable(QStringLiteral("%1 above, %2 below").arg(above).arg(below)));
        // Without a body the row has none, and is no taller than its texts ask.
        RowParts without = parts;
        without.bodyHeight = 0;
        QVERIFY(layOutPaintedRow(without, rect, title, titleFont, 1, subtitle, subtitleFont).boxes.body.isEmpty());
        QVERIFY(paintedRowHeight(without, width, title, titleFont, 1, subtitle, subtitleFont) <= height);
    }

    // A pill is as wide as its label (and its glyph) with the padding on both sides and as high
    // as the label's line with the padding above and below; held to a width, it keeps that width
    // and its label ends in an ellipsis inside the padding. A tag's corner is filled where a
    // stadium's is rounded off.
    void aPillFitsItsLabelAndKeepsALongOneInsideItsPadding_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("glyph");
        QTest::addColumn<bool>("tag");
        QTest::addColumn<double>("maxWidth"); // 0: none
        QTest::addColumn<qreal>("ratio");
        const QString shortLabel = QStringLiteral("Medium");
        const QString longLabel = QStringLiteral("Quarterly planning and the budget review for every team");
        for (const qreal ratio : {1.0, 2.0}) {
            QTest::addRow("a word, stadium, %gx", ratio) << shortLabel << false << false << 0.0 << ratio;
            QTest::addRow("a word, tag, %gx", ratio) << shortLabel << false << true << 0.0 << ratio;
            QTest::addRow("a word after a glyph, %gx", ratio) << shortLabel << true << false << 0.0 << ratio;
            QTest::addRow("a word in room to spare, %gx", ratio) << shortLabel << false << true << 400.0 << ratio;
            QTest::addRow("a long label held to 90, %gx", ratio) << longLabel << false << true << 90.0 << ratio;
            QTest::addRow("a long label after a glyph held to 90, %gx", ratio)
                << longLabel << true << false << 90.0 << ratio;
        }
    }

    void aPillFitsItsLabelAndKeepsALongOneInsideItsPadding()
    {
        QFETCH(QString, label);
        QFETCH(bool, glyph);
        QFETCH(bool, tag);
        QFETCH(double, maxWidth);
        QFETCH(qreal, ratio);
        Theme::instance().apply(kitTheme(false));
        const PillStyle style{.fill = Qt::white,
                              .ink = Qt::black,
                              .shape = tag ? PillShape::tag : PillShape::stadium,
                              .weight = 600,
                              .glyph = glyph ? QStringLiteral("lock") : QString(),
                              .glyphSize = glyph ? 11.0 : 0.0,
                              .glyphGap = glyph ? 3.0 : 0.0};
        const QFontMetricsF metrics(pillFont(style));
        const double glyphExtent = glyph ? 14 : 0;
        const double natural = metrics.horizontalAdvance(label) + glyphExtent + 2 * pillPadding;
        const QSizeF size = maxWidth > 0 ? pillSize(label, style, maxWidth) : pillSize(label, style);
        const double width = maxWidth > 0 ? std::min(natural, maxWidth) : natural;
        QVERIFY2(std::abs(size.width() - width) < 0.01, qPrintable(QString::number(size.width())));
        QVERIFY2(std::abs(size.height() - (std::max(metrics.height(), glyphExtent ? 11.0 : 0.0) +
                                           2 * pillVerticalPadding)) < 0.01,
                 qPrintable(QString::number(size.height())));

        // Painted at (8, 8) of a grey image: nothing outside the box, the label's ink only
        // inside the padding, and all of it there when it was cut.
        const QRectF box(QPointF(8, 8), size);
        QImage image(QSize(int(box.right() + 16), int(box.bottom() + 16)) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        const QColor ground(128, 128, 128);
        image.fill(ground);
        {
            QPainter painter(&image);
            paintPill(painter, box, label, style);
        }
        const QRect device = QRectF(box.topLeft() * ratio, box.size() * ratio).toAlignedRect();
        const double labelLeft = (box.left() + pillPadding + glyphExtent) * ratio;
        const double labelRight = (box.right() - pillPadding) * ratio;
        int outside = 0;
        int beyondPadding = 0;
        int inked = 0;
        double lastInk = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (!device.contains(x, y)) {
                    outside += c != ground;
                    continue;
                }
                // Ink: clearly darker than the white fill and the grey around it.
                if (c.lightness() > 60 || x < labelLeft)
                    continue;
                ++inked;
                lastInk = std::max(lastInk, double(x));
                beyondPadding += x >= labelRight + 1;
            }
        QCOMPARE(outside, 0);
        QVERIFY(inked > 0);
        QCOMPARE(beyondPadding, 0);
        if (maxWidth > 0 && natural > maxWidth) {
            // The label ends in an ellipsis a little before the padding, not in a letter cut at
            // it: where the ellipsis stands, ink only at the foot of the line (its dots), none
            // higher up where a letter would reach.
            QVERIFY2(lastInk >= labelRight - 8 * ratio, qPrintable(QString::number(lastInk)));
            const double dots = (metrics.horizontalAdvance(QString(QChar(0x2026))) - 3) * ratio;
            const double line = box.top() + (size.height() - metrics.height()) / 2;
            const double lineTop = line * ratio;
            const double aboveDots = (line + metrics.ascent() - 3) * ratio;
            int high = 0;
            for (int y = int(std::ceil(lineTop)); y < int(aboveDots); ++y)
                for (int x = int(lastInk - dots); x <= int(lastInk); ++x)
                    high += image.pixelColor(x, y).lightness() <= 60;
            QCOMPARE(high, 0);
        }

        // The corner: the fill one pixel in from it on a tag, the ground on a stadium.
        const QColor corner = image.pixelColor(QPoint(int(box.left() + 1), int(box.top() + 1)) * ratio);
        if (tag)
            QVERIFY2(corner.lightness() > ground.lightness() + 40, qPrintable(corner.name()));
        else
            QVERIFY2(std::abs(corner.lightness() - ground.lightness()) < 40, qPrintable(corner.name()));
    }

    // A label switched between wrapping to some lines and one elided line shows what the last
    // call asked for, whichever came first.
    void aTextLabelWrapsOrElidesAsLastAsked_data()
    {
        QTest::addColumn<QStringList>("calls"); // "lines N", "elide" or "whole"
        QTest::addColumn<int>("lines");          // the lines shown
        QTest::addRow("three lines") << QStringList{"lines 3"} << 3;
        QTest::addRow("three lines, then elided") << QStringList{"lines 3", "elide"} << 1;
        QTest::addRow("elided, then three lines") << QStringList{"elide", "lines 3"} << 3;
        QTest::addRow("three lines, then elided, then two lines") << QStringList{"lines 3", "elide", "lines 2"} << 2;
        QTest::addRow("three lines, then no elide mode") << QStringList{"lines 3", "whole"} << 3;
        QTest::addRow("elided, then no maximum of lines") << QStringList{"elide", "lines 0"} << 1;
    }

    void aTextLabelWrapsOrElidesAsLastAsked()
    {
        QFETCH(QStringList, calls);
        QFETCH(int, lines);
        TextLabel label(TextRole::bodyMedium,
                        QStringLiteral("The last container goes onto the quay before the evening tide turns and the "
                                       "crane crews hand over to the night shift"));
        for (const QString &call : calls) {
            if (call.startsWith(QLatin1String("lines ")))
                label.setMaximumLines(call.mid(6).toInt());
            else
                label.setElideMode(call == QLatin1String("elide") ? Qt::ElideRight : Qt::ElideNone);
        }
        label.resize(120, 200);
        const QStringList shown = label.shownText().split(QLatin1Char('\n'));
        QCOMPARE(shown.size(), lines);
        QVERIFY2(shown.last().endsWith(QChar(0x2026)), qPrintable(shown.last()));
        QCOMPARE(label.hasHeightForWidth(), lines > 1);
        QCOMPARE(label.elideMode() == Qt::ElideRight, lines == 1);
    }
};

VELTRANA_WIDGET_TEST(ScreenKitTest);

} // namespace veltrana

#include "screen_kit_test.moc"
