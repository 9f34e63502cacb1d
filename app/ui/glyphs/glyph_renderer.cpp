/*
 * Turns SVG glyph artwork into themed pixmaps and icons. An icon from glyphIcon() holds only a
 * name, an optional ink and the monochrome flag; at each request its engine works out the colours
 * from the current theme and asks the shared GlyphRenderer. That one reads the artwork once per
 * name, looks for a finished pixmap, and on a miss recolours the SVG text, renders it and stores
 * the result. Because the colours are part of the cache key, a theme change needs no call to
 * clearCache().
 */
#include "app/ui/glyphs/glyph_renderer.h"

#include "app/core/logging/shared_logger.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/theme.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>

namespace veltrana {

namespace {

// Opaque 0xAARRGGBB values, compared whole with what QColor parses. Artwork written as "#C58D4B"
// gets alpha 255 and so equals kPrimary; the same colour with another alpha matches none of them.
constexpr QRgb kInk = 0xFF3A322B;
constexpr QRgb kPrimary = 0xFFC58D4B;
constexpr QRgb kSecondary = 0xFF29537B;
constexpr QRgb kSurface = 0xFFFFFFFF;

// The replacement of a colour value, or nothing when it is not reserved (or is no colour).
std::optional<QColor> replacement(QStringView value, const GlyphColors &colors)
{
    // These values stay as written: "none" must not become a painted area, url(...) points to a
    // paint defined elsewhere, such as a gradient whose stops are recoloured through their own
    // stop-color, and currentColor takes its value from the color property, which is replaced
    // separately.
    const QString text = value.trimmed().toString();
    if (text.isEmpty() || text == QLatin1String("none") || text.startsWith(QLatin1String("url(")) ||
        text == QLatin1String("currentColor"))
        return std::nullopt;
    const QColor color = QColor::fromString(text);
    // A notation QColor cannot parse is left alone, even in a monochrome glyph.
    if (!color.isValid())
        return std::nullopt;
    // Comes before the comparison, so that colours outside the reserved four take the ink as well.
    if (colors.monochrome)
        return colors.ink;
    switch (color.rgba()) {
    case kInk: return colors.ink;
    case kPrimary: return colors.primary;
    case kSecondary: return colors.secondary;
    case kSurface: return colors.surface;
    default: return std::nullopt;
    }
}

// Leaves the alpha out; recolorAttributes() writes it as an opacity instead.
QString rgbText(const QColor &c) { return c.name(QColor::HexRgb); }

QString number(double v) { return QString::number(v, 'g', 4); }

// Rewrites one element's attributes: colours of fill, stroke, stop-color and color (as
// attributes or inside style), with the replacement's alpha folded into the matching opacity.
QXmlStreamAttributes recolorAttributes(const QXmlStreamAttributes &in, const GlyphColors &colors)
{
    // A colour property and the opacity property that multiplies it, null where there is none.
    struct Paint
    {
        const char *property;
        const char *opacity;
    };
    static const Paint paints[] = {{"fill", "fill-opacity"}, {"stroke", "stroke-opacity"},
                                   {"stop-color", "stop-opacity"}, {"color", nullptr}};

    // The hash has no order of its own, so the list keeps the sequence in which attributes are
    // written back. A key may stand in it only once: a second entry would write the attribute
    // twice, which is not well-formed XML.
    QHash<QString, QString> values;
    QStringList order;
    for (const QXmlStreamAttribute &a : in) {
        const QString key = a.qualifiedName().toString();
        values.insert(key, a.value().toString());
        order << key;
    }
    // Style declarations win over attributes; fold them into the same table.
    QStringList styleRest;
    if (values.contains(QStringLiteral("style"))) {
        // With fill="#FFFFFF" and style="fill:#3A322B;stroke-width:2" the table ends up with the
        // fill #3A322B and a style of just stroke-width:2. A fill left in the style would override
        // the recoloured attribute when the SVG is drawn.
        for (const QString &decl : values.value(QStringLiteral("style")).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const qsizetype colon = decl.indexOf(QLatin1Char(':'));
            if (colon < 0)
                continue;
            const QString key = decl.left(colon).trimmed();
            const QString value = decl.mid(colon + 1).trimmed();
            bool isPaint = false;
            for (const Paint &p : paints)
                isPaint = isPaint || key == QLatin1String(p.property) || (p.opacity && key == QLatin1String(p.opacity));
            if (isPaint) {
                // A property that came only from the style still needs its place in the output.
                if (!values.contains(key))
                    order << key;
                values.insert(key, value);
            } else {
                styleRest << decl;
            }
        }
        values.insert(QStringLiteral("style"), styleRest.join(QLatin1Char(';')));
    }

    for (const Paint &p : paints) {
        const QString key = QLatin1String(p.property);
        if (!values.contains(key))
            continue;
        const auto color = replacement(values.value(key), colors);
        if (!color)
            continue;
        values.insert(key, rgbText(*color));
        // The artwork's own opacity stays in as a factor: fill-opacity 0.5 and a replacement with
        // alpha 0.2 give 0.1. An element without the property counts as 1, and an opaque
        // replacement leaves the opacity as it was.
        if (color->alpha() < 255 && p.opacity) {
            const QString opacityKey = QLatin1String(p.opacity);
            bool ok = false;
            double base = values.value(opacityKey).toDouble(&ok);
            if (!ok)
                base = 1;
            if (!values.contains(opacityKey))
                order << opacityKey;
            values.insert(opacityKey, number(base * color->alphaF()));
        }
    }

    QXmlStreamAttributes out;
    for (const QString &key : order) {
        // The style is left out once its declarations have all moved to attributes.
        if (key == QLatin1String("style") && values.value(key).isEmpty())
            continue;
        out.append(key, values.value(key));
    }
    return out;
}

// Draws a glyph for QIcon. It stores what the caller chose, not the resolved colours, so an
// existing icon picks up a new theme the next time it is painted.
class GlyphIconEngine final : public QIconEngine
{
public:
    GlyphIconEngine(QString name, std::optional<QColor> ink, bool monochrome)
        : _name(std::move(name)), _ink(std::move(ink)), _monochrome(monochrome)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        GlyphRenderer::instance().paint(*painter, QRectF(rect), _name, _colors(mode));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        // Glyphs are square: a request for 24 x 16 is drawn with a side of 16, the same that
        // actualSize() reports.
        const int side = std::min(size.width(), size.height());
        QPixmap pm = GlyphRenderer::instance().pixmap(_name, side, scale, _colors(mode));
        // A missing glyph still yields a transparent pixmap of the expected size rather than a
        // null one. The fill is needed because a new QPixmap starts with undefined contents.
        if (pm.isNull()) {
            pm = QPixmap(QSize(side, side) * scale);
            pm.setDevicePixelRatio(scale);
            pm.fill(Qt::transparent);
        }
        return pm;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QIconEngine *clone() const override { return new GlyphIconEngine(_name, _ink, _monochrome); }
    QString key() const override { return QStringLiteral("veltrana-glyph"); }
    QString iconName() override { return _name; }
    // Reads the artwork when the name is new to the renderer, so a missing glyph may be logged
    // from here.
    bool isNull() override { return !GlyphRenderer::instance().exists(_name); }

private:
    GlyphColors _colors(QIcon::Mode mode) const
    {
        // Disabled fades the ink, primary and secondary colours but not the surface colour.
        // Selected replaces even an ink the caller gave. The other modes use the colours as they
        // are.
        GlyphColors colors = glyphColors(_ink, _monochrome);
        if (mode == QIcon::Disabled) {
            colors.ink = withAlphaFactor(colors.ink, 0.38);
            colors.primary = withAlphaFactor(colors.primary, 0.38);
            colors.secondary = withAlphaFactor(colors.secondary, 0.38);
        } else if (mode == QIcon::Selected) {
            colors.ink = currentTheme().colorScheme.primary;
        }
        return colors;
    }

    QString _name;
    std::optional<QColor> _ink;
    bool _monochrome;
};

} // namespace

// The result is a snapshot: colours kept across a theme change stay those of the old theme, which
// is why the icon engine asks again for each drawing.
GlyphColors glyphColors(std::optional<QColor> ink, bool monochrome)
{
    const ColorScheme &s = currentTheme().colorScheme;
    return GlyphColors{ink.value_or(s.onSurface), s.primary, s.secondary, s.surface, monochrome};
}

// The renderer does not consult this list; for it a glyph exists when its resource can be read and
// is not empty.
const QStringList &glyphNames()
{
    static const QStringList names = {
        "add", "addCircle", "alarm", "archive", "arrowRight", "at", "attach", "back", "bell", "bellSlash", "brokenImage",
        "board", "boardFill", "bookmark", "calendar", "camera", "cameraFill", "channel", "chat", "chats", "chatsFill",
        "check", "checkCircle", "checkCircleFill", "chevronRight", "chevronUpDown", "circle", "clear", "close",
        "code", "copy", "cube", "doc", "docSearch", "docText", "edit", "errorCircle", "externalLink", "eye", "eyeSlash",
        "filter", "flag", "folder", "forward", "gear", "grid", "info", "link", "list", "lock", "mail",
        "mailBadge", "menu", "more", "music", "newBoard", "noSign", "paintbrush", "people", "person",
        "personAdd", "personCard", "personFill", "photo", "pin", "pinFill", "play", "playCircle",
        "radioFilled", "reply", "richText", "search", "send", "sidebar", "signOut", "smiley", "speedometer",
        "stackAdd", "star", "starFill", "starSlash", "table", "trash", "trayDown", "trayUp", "warning",
        "windows"};
    return names;
}

// Copies the document token by token and changes attributes only, so a colour code inside text
// content is left alone. Comments, processing instructions and a document type do not reach the
// copy.
QByteArray recolorGlyphSvg(const QByteArray &svg, const GlyphColors &colors)
{
    QXmlStreamReader reader(svg);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    while (!reader.atEnd()) {
        reader.readNext();
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartDocument:
            writer.writeStartDocument();
            break;
        case QXmlStreamReader::StartElement:
            writer.writeStartElement(reader.namespaceUri().toString(), reader.name().toString());
            // The reader reports namespace declarations apart from the attributes. Without this
            // copy a prefixed attribute such as xlink:href would lose the declaration of its
            // prefix.
            for (const QXmlStreamNamespaceDeclaration &ns : reader.namespaceDeclarations())
                writer.writeNamespace(ns.namespaceUri().toString(), ns.prefix().toString());
            writer.writeAttributes(recolorAttributes(reader.attributes(), colors));
            break;
        case QXmlStreamReader::EndElement:
            writer.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            writer.writeCharacters(reader.text().toString());
            break;
        default:
            break;
        }
    }
    // After a parse error the buffer holds a cut-off copy; the empty result keeps that from being
    // drawn.
    if (reader.hasError())
        return {};
    writer.writeEndDocument();
    return out;
}

GlyphRenderer &GlyphRenderer::instance()
{
    static GlyphRenderer renderer;
    return renderer;
}

// Reads each name at most once, failures included: the empty entry marks a missing glyph, so it is
// neither opened nor logged again. The pointer leads into _sources and may dangle once another
// name is inserted, so callers use it at once and do not keep it.
const QByteArray *GlyphRenderer::_source(const QString &name)
{
    auto it = _sources.find(name);
    if (it == _sources.end()) {
        QByteArray bytes;
        QFile file(QStringLiteral(":/assets/glyphs/%1.svg").arg(name));
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        it = _sources.insert(name, bytes);
        if (bytes.isEmpty() && !_missing.contains(name)) {
            _missing.insert(name);
            sharedLogger()->warn("Glyph {} has no artwork", name.toStdString());
        }
    }
    return it->isEmpty() ? nullptr : &*it;
}

bool GlyphRenderer::exists(const QString &name) { return _source(name) != nullptr; }

QByteArray GlyphRenderer::recoloredSvg(const QString &name, const GlyphColors &colors)
{
    const QByteArray *source = _source(name);
    return source ? recolorGlyphSvg(*source, colors) : QByteArray();
}

QPixmap GlyphRenderer::pixmap(const QString &name, int size, qreal devicePixelRatio, const GlyphColors &colors)
{
    if (size <= 0 || !exists(name))
        return {};
    // Everything that changes the picture is in the key. Disabled and selected icons differ by
    // their colours alone, so the icon mode needs no part of its own.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                            .arg(name)
                            .arg(size)
                            .arg(devicePixelRatio)
                            .arg(colors.ink.rgba())
                            .arg(colors.primary.rgba())
                            .arg(colors.secondary.rgba())
                            .arg(colors.surface.rgba())
                            .arg(colors.monochrome);
    if (auto it = _pixmaps.constFind(key); it != _pixmaps.constEnd())
        return *it;
    // Rounded up for fractional ratios: size 18 at 1.25 is 22.5 and gives 23 pixels.
    const int pixels = int(std::ceil(size * devicePixelRatio));
    QPixmap pm(pixels, pixels);
    pm.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is changed and stored. Drawing is done in
        // device pixels while the pixmap's ratio is still 1; with the ratio set earlier, the
        // painter would scale the rectangle a second time.
        QSvgRenderer renderer(recoloredSvg(name, colors));
        QPainter painter(&pm);
        painter.setRenderHint(QPainter::Antialiasing, true);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    pm.setDevicePixelRatio(devicePixelRatio);
    // A full cache is emptied as a whole: the 513th pixmap finds 512 entries, clears them and is
    // stored alone. Pixmaps handed out before stay valid, because QPixmap shares its data by
    // reference count.
    if (_pixmaps.size() >= kMaxCachedPixmaps)
        _pixmaps.clear();
    _pixmaps.insert(key, pm);
    return pm;
}

void GlyphRenderer::paint(QPainter &painter, const QRectF &rect, const QString &name, const GlyphColors &colors)
{
    // The glyph is centred in its square: a 20 x 16 rectangle gives a side of 16 and a left edge 2
    // units in. A side of 0 leads to a null pixmap and nothing is drawn.
    const int side = int(std::lround(std::min(rect.width(), rect.height())));
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pm = pixmap(name, side, ratio, colors);
    if (pm.isNull())
        return;
    const QPointF origin(rect.center().x() - side / 2.0, rect.center().y() - side / 2.0);
    // The target is in the painter's units, the source in the pixmap's own pixels: at ratio 2, 32
    // x 32 pixels fill 16 x 16 units.
    painter.drawPixmap(QRectF(origin, QSizeF(side, side)), pm, QRectF(pm.rect()));
}

QStringList GlyphRenderer::missingNames() const
{
    // Sorted, because a QSet has no fixed order.
    QStringList names(_missing.begin(), _missing.end());
    names.sort();
    return names;
}

// Frees the rendered pixmaps only. The artwork already read and the record of missing names stay,
// so the next pixmap() call renders from the stored source.
void GlyphRenderer::clearCache() { _pixmaps.clear(); }

QIcon glyphIcon(const QString &name, std::optional<QColor> ink, bool monochrome)
{
    // QIcon takes ownership of the engine.
    return QIcon(new GlyphIconEngine(name, std::move(ink), monochrome));
}

} // namespace veltrana
