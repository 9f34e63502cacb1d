#pragma once

// The theme extensions: colours and button styles the colour scheme has no role for.

#include <QColor>
#include <QLinearGradient>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>

namespace veltrana {

struct GradientStop
{
    double position = 0;
    QColor color;
    bool operator==(const GradientStop &) const = default;
};

// A linear gradient whose ends are given as fractions of the box it fills
// ((0, 0) is the top-left corner, (1, 1) the bottom-right one).
struct LinearGradientSpec
{
    QPointF begin{0, 0};
    QPointF end{1, 1};
    QList<GradientStop> stops;

    QLinearGradient toGradient(const QRectF &box) const;
    // Ends and stops interpolated pairwise (the stops of b when the counts differ).
    static LinearGradientSpec lerp(const LinearGradientSpec &a, const LinearGradientSpec &b, double t);
    bool operator==(const LinearGradientSpec &) const = default;
};

struct DynamicColors
{
    QColor deepBlue, brand, emphasis, sand, violet, grey, slate, silver, amber, blue, orange, peach, cream, green,
        highlight, splash, contrast, textPrimary, textSecondary, bronze, background, error, surface, errorSoft;
    LinearGradientSpec backgroundGradient;

    static DynamicColors light();
    static DynamicColors dark();

    // Every colour by lerpColor and the gradient by LinearGradientSpec::lerp; this one
    // unchanged when other is null (a theme without these colours).
    DynamicColors lerp(const DynamicColors *other, double t) const;

    bool operator==(const DynamicColors &) const = default;
};

struct DynamicButtonStyles
{
    std::optional<QColor> base, emphasis, highlight, emphasisAlt, brand, brandAlt;
    std::optional<QColor> spare1, spare2, spare3, spare4;
    bool flag = false;

    static DynamicButtonStyles light();
    static DynamicButtonStyles dark();

    // The six set colours interpolated; the spares unset and the flag false in the result.
    // This one unchanged when other is null.
    DynamicButtonStyles lerp(const DynamicButtonStyles *other, double t) const;

    bool operator==(const DynamicButtonStyles &) const = default;
};

} // namespace veltrana
