// What the style draws for the states of the standard controls: the keyboard focus ring,
// a field in error and a field's placeholder, in both themes.

#include "tests/app/ui/widget_test_support.h"

#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

const AppTheme &themeNamed(bool dark) { return dark ? AppThemes::midnight() : AppThemes::veltrana(); }

// A page in the theme's background with a field first (it takes the focus at first) and
// the control under test after it.
struct ControlPage
{
    QWidget page;
    QLineEdit *first = new QLineEdit(&page);
    QWidget *control;

    explicit ControlPage(QWidget *control, QSize size = QSize(320, 140)) : control(control)
    {
        page.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&page);
        column->setContentsMargins(16, 16, 16, 16);
        column->addWidget(first);
        control->setParent(&page);
        column->addWidget(control);
        page.resize(size);
        page.show();
        first->setFocus();
    }

    // The page before and after the control is reached with the Tab key (as a person
    // tabbing through a form reaches it).
    std::pair<QImage, QImage> beforeAndAfterTabbingToTheControl()
    {
        if (!QTest::qWaitForWindowExposed(&page))
            return {};
        const QImage before = test::render(&page);
        QTest::keyClick(first, Qt::Key_Tab);
        if (!control->hasFocus())
            return {};
        return {before, test::render(&page)};
    }
};

// The pixels of the control's rectangle that differ between the two images, and how many
// of them stand out from `fill` (a contrast of at least 3:1, what a focus indicator needs).
struct Changed
{
    int pixels = 0;
    int standingOut = 0;
};

Changed changedPixels(const QImage &before, const QImage &after, const QRect &area, const QColor &fill)
{
    Changed changed;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor a = before.pixelColor(x, y), b = after.pixelColor(x, y);
            if (test::near(a, b, 8))
                continue;
            ++changed.pixels;
            if (contrastRatio(b, fill) >= 3.0)
                ++changed.standingOut;
        }
    return changed;
}

// The horizontal extent of the pixels inside the area that differ clearly from fill.
std::pair<int, int> inkedExtent(const QImage &image, const QRect &area, const QColor &fill)
{
    int left = area.right() + 1, right = area.left() - 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!test::near(image.pixelColor(x, y), fill, 40)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

} // namespace

class ControlStatesTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { motion::setAnimationsEnabled(false); }
    void cleanup()
    {
        motion::setAnimationsEnabled(true);
        Theme::instance().apply(AppThemes::veltrana());
    }

    void aButtonWithKeyboardFocusShowsARingThatStandsOutFromItsFill_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("variant");
        QTest::addColumn<int>("tone");
        for (const bool dark : {false, true}) {
            const char *theme = dark ? "dark" : "light";
            QTest::addRow("%s filled", theme) << dark << int(ButtonVariant::filled) << int(ButtonTone::normal);
            QTest::addRow("%s filled error", theme) << dark << int(ButtonVariant::filled) << int(ButtonTone::error);
            QTest::addRow("%s elevated", theme) << dark << int(ButtonVariant::elevated) << int(ButtonTone::normal);
        }
    }

    void aButtonWithKeyboardFocusShowsARingThatStandsOutFromItsFill()
    {
        QFETCH(bool, dark);
        QFETCH(int, variant);
        QFETCH(int, tone);
        Theme::instance().apply(themeNamed(dark));
        auto *button = new QPushButton(QStringLiteral("Sign in"));
        setButtonVariant(button, ButtonVariant(variant), ButtonTone(tone));
        button->setMinimumHeight(44);
        ControlPage page(button);
        const auto [unfocused, focused] = page.beforeAndAfterTabbingToTheControl();
        QVERIFY(!focused.isNull());

        const QRect area = button->geometry();
        // The button's fill, beside its label.
        const QColor fill = unfocused.pixelColor(area.left() + area.height() / 2 + 2, area.center().y());
        const Changed changed = changedPixels(unfocused, focused, area, fill);
        QVERIFY2(changed.standingOut >= 2 * area.width(),
                 qPrintable(QStringLiteral("%1 of %2 changed pixels stand out from %3")
                                .arg(changed.standingOut)
                                .arg(changed.pixels)
                                .arg(fill.name())));
    }

    void aToolButtonWithKeyboardFocusShowsARing()
    {
        for (const bool dark : {false, true}) {
            Theme::instance().apply(themeNamed(dark));
            auto *button = new QToolButton;
            button->setIcon(glyphIcon(QStringLiteral("eye")));
            button->setIconSize(QSize(20, 20));
            button->setFixedSize(32, 32);
            button->setAutoRaise(true);
            button->setFocusPolicy(Qt::TabFocus);
            ControlPage page(button);
            const auto [unfocused, focused] = page.beforeAndAfterTabbingToTheControl();
            QVERIFY(!focused.isNull());
            const Changed changed =
                changedPixels(unfocused, focused, button->geometry(), themeNamed(dark).scaffoldBackground);
            QVERIFY2(changed.standingOut >= 40, qPrintable(QString::number(changed.standingOut)));
        }
    }

    void aFieldInErrorDrawsItsBorderInTheRedOfItsMessage()
    {
        for (const bool dark : {false, true}) {
            const AppTheme &t = themeNamed(dark);
            Theme::instance().apply(t);
            auto *field = new QLineEdit;
            field->setText(QStringLiteral("not an address"));
            ControlPage page(field);
            setFieldError(field, true);
            field->setFocus(); // the border of a focused field in error is two pixels wide
            QVERIFY(QTest::qWaitForWindowExposed(&page.page));
            const QImage image = test::render(&page.page);
            // Across the middle of the field's left side: the reddest pixel of the border.
            const QPoint side = field->geometry().topLeft() + QPoint(0, field->height() / 2);
            QColor border;
            for (int dx = 0; dx < 4; ++dx) {
                const QColor c = image.pixelColor(side + QPoint(dx, 0));
                if (!border.isValid() || c.red() - c.green() > border.red() - border.green())
                    border = c;
            }
            // The message under a field in error is written in the scheme's error colour.
            QVERIFY2(test::near(border, t.colorScheme.error, 12),
                     qPrintable(border.name() + QStringLiteral(" is not ") + t.colorScheme.error.name()));
        }
    }

    void aPlaceholderIsDrawnInTheHintStyle()
    {
        const QString hint = QStringLiteral("Search the whole workspace");
        for (const bool dark : {false, true}) {
            const AppTheme &t = themeNamed(dark);
            Theme::instance().apply(t);
            auto *field = new QLineEdit;
            field->setPlaceholderText(hint);
            ControlPage page(field, QSize(480, 140));
            QVERIFY(QTest::qWaitForWindowExposed(&page.page));
            const QImage image = test::render(&page.page);
            const QRect inside = field->geometry().adjusted(4, 4, -4, -4);
            const QColor fill = alphaBlend(t.inputDecoration.fillColor, t.scaffoldBackground);
            const auto [left, right] = inkedExtent(image, inside, fill);
            const int inked = right - left + 1;
            const int hintWidth = QFontMetrics(t.inputDecoration.hintStyle.font()).horizontalAdvance(hint);
            const int fieldFontWidth = QFontMetrics(field->font()).horizontalAdvance(hint);
            QVERIFY(fieldFontWidth - hintWidth > 20); // the two styles tell apart
            QVERIFY2(std::abs(inked - hintWidth) <= 4,
                     qPrintable(QStringLiteral("inked %1, hint style %2, field font %3")
                                    .arg(inked)
                                    .arg(hintWidth)
                                    .arg(fieldFontWidth)));
            // It starts where typed text starts.
            field->setText(QStringLiteral("S"));
            const auto [typedLeft, typedRight] =
                inkedExtent(test::render(&page.page), inside, fill);
            (void)typedRight;
            QVERIFY2(std::abs(typedLeft - left) <= 2, qPrintable(QStringLiteral("%1 vs %2").arg(typedLeft).arg(left)));
        }
    }

    // A multi-line field as high as multiLineFieldHeight says for n lines shows n lines of its
    // text without scrolling, and one more line does not fit; one line stands as high as a
    // one-line field.
    void aMultiLineFieldShowsTheLinesItsHeightIsFor_data()
    {
        QTest::addColumn<bool>("rich");
        QTest::addColumn<int>("lines");
        for (const bool rich : {false, true})
            for (const int lines : {1, 2, 3, 4, 10})
                QTest::addRow("%s, %d lines", rich ? "rich" : "plain", lines) << rich << lines;
    }

    void aMultiLineFieldShowsTheLinesItsHeightIsFor()
    {
        QFETCH(bool, rich);
        QFETCH(int, lines);
        QAbstractScrollArea *editor = rich ? static_cast<QAbstractScrollArea *>(new QTextEdit)
                                           : static_cast<QAbstractScrollArea *>(new QPlainTextEdit);
        setMultiLineField(editor);
        const auto setLines = [editor, rich](int count) {
            QStringList text;
            for (int i = 0; i < count; ++i)
                text << QStringLiteral("line %1").arg(i + 1);
            if (rich)
                static_cast<QTextEdit *>(editor)->setPlainText(text.join(QLatin1Char('\n')));
            else
                static_cast<QPlainTextEdit *>(editor)->setPlainText(text.join(QLatin1Char('\n')));
        };
        const int height = multiLineFieldHeight(editor, lines);
        if (lines == 1)
            QCOMPARE(height, textFieldMinimumHeight);
        editor->setFixedHeight(height);
        ControlPage page(editor, QSize(320, height + 120));
        QVERIFY(QTest::qWaitForWindowExposed(&page.page));
        setLines(lines);
        QTRY_COMPARE(editor->verticalScrollBar()->maximum(), 0);
        if (height > textFieldMinimumHeight) {
            setLines(lines + 1);
            QTRY_VERIFY(editor->verticalScrollBar()->maximum() > 0);
        }
    }

    // A tall field's very first paint already puts the hint on the field's middle line, where
    // every later paint puts it (the field reports where its line is only once it has painted
    // its text, after the panel and the hint).
    void aPlaceholderSitsOnItsLineFromTheFirstPaint()
    {
        const AppTheme &t = themeNamed(false);
        Theme::instance().apply(t);
        QLineEdit field;
        field.setPlaceholderText(QStringLiteral("e.g. Acme Inc., Design Team"));
        field.setMinimumHeight(48);
        field.resize(360, 48);
        const QImage first = test::render(&field);
        const QImage later = test::render(&field);
        // Rows inked in the text's part of the field (clear of its rounded corners), against
        // the field's fill after the hint's end.
        const auto inkedRows = [&](const QImage &image) {
            const QColor fill = image.pixelColor(280, field.height() / 2);
            int top = field.height(), bottom = -1;
            for (int y = 8; y < field.height() - 8; ++y)
                for (int x = 20; x < 260; ++x)
                    if (!test::near(image.pixelColor(x, y), fill, 40)) {
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            return std::pair{top, bottom};
        };
        const auto [firstTop, firstBottom] = inkedRows(first);
        const auto [laterTop, laterBottom] = inkedRows(later);
        QVERIFY(laterBottom >= laterTop);
        QCOMPARE(std::pair(firstTop, firstBottom), std::pair(laterTop, laterBottom));
        QVERIFY2(std::abs((firstTop + firstBottom) / 2 - field.height() / 2) <= 3,
                 qPrintable(QStringLiteral("inked rows %1 to %2 of %3").arg(firstTop).arg(firstBottom).arg(field.height())));
    }

    // A control focused after a press of the mouse (the first control of a sheet opened with
    // it) shows no ring, even in a window worked from the keyboard before; a key that moves
    // the focus or the current item brings the ring back, the next press ends it again.
    void theRingShowsOnlyWhileTheKeyboardIsUsed()
    {
        Theme::instance().apply(themeNamed(false));
        QWidget page;
        page.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&page);
        auto *field = new QLineEdit(&page);
        auto *opener = new QPushButton(QStringLiteral("Open"), &page);
        opener->setFocusPolicy(Qt::NoFocus);
        auto *target = new IconButton(QStringLiteral("trash"), QStringLiteral("Remove"), IconButtonSize::large, &page);
        column->addWidget(field);
        column->addWidget(opener);
        column->addWidget(target);
        QObject::connect(opener, &QPushButton::clicked, target, [target] { target->setFocus(Qt::TabFocusReason); });
        page.resize(240, 200);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Tab); // the keyboard was used here before
        QTRY_VERIFY(target->hasFocus());
        const QImage ringed = test::render(target);
        field->setFocus();
        const QImage resting = test::render(target);
        QVERIFY(ringed != resting);

        QTest::mouseClick(opener, Qt::LeftButton);
        QTRY_VERIFY(target->hasFocus());
        QVERIFY(!keyboardFocusShown(target));
        QCOMPARE(test::render(target), resting);

        QTest::keyClick(target, Qt::Key_End); // moves nothing here, and the focus stays
        QVERIFY(target->hasFocus());
        QVERIFY(keyboardFocusShown(target));
        QCOMPARE(test::render(target), ringed);

        QTest::mouseClick(field, Qt::LeftButton);
        QVERIFY(!keyboardFocusShown(target));
    }

    // A button's "&" marks a mnemonic (the standard dialogs' "&Open"): it is not drawn, so the
    // label reads as it would without it; "&&" is drawn as one "&".
    void aButtonLabelDrawsNoMnemonicMark()
    {
        Theme::instance().apply(themeNamed(false));
        const auto drawn = [](const QString &label) {
            QPushButton button(label);
            button.resize(200, 48);
            return test::render(&button);
        };
        QCOMPARE(drawn(QStringLiteral("&Open")), drawn(QStringLiteral("Open")));
        QVERIFY(drawn(QStringLiteral("A && B")) != drawn(QStringLiteral("A  B")));
        QCOMPARE(drawn(QStringLiteral("&Cancel")), drawn(QStringLiteral("Cancel")));
    }
};

VELTRANA_WIDGET_TEST(ControlStatesTest);

} // namespace veltrana

#include "control_states_test.moc"
