/*
 * Does the start-up font work on a background thread and hands measured and drawn texts to the
 * main thread through two shared futures. The thread blocks on _work until continueWith() gives it
 * texts or _wait() gives it null; it then fulfils the sizes before the images. preparedText()
 * looks a text up in the record continueWith() fills, and its handle blocks only for the stage it
 * is asked about.
 */
#include "app/ui/theme/start_font_preparation.h"

#include "app/ui/theme/fonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <memory>

namespace veltrana {

namespace {

// What the running (or last) preparation was asked to draw, its measures and its drawings.
struct PreparedTexts
{
    std::vector<PreparedTextRequest> requests;
    std::shared_future<std::vector<QSizeF>> sizes;
    std::shared_future<std::vector<QImage>> images;
};

// No lock guards this record: the worker reads its own copy in Work instead.
PreparedTexts &preparedTexts()
{
    static PreparedTexts texts;
    return texts;
}

QImage drawText(const PreparedTextRequest &request, QSizeF size, qreal devicePixelRatio)
{
    // Sized in device pixels: 41 by 18 at ratio 1.5 is 61.5 by 27, rounded to 62 by 27. With the
    // ratio set before the painter opens, drawing stays in logical coordinates.
    QImage image((size * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(request.font);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(0, QFontMetricsF(request.font).ascent()), request.text);
    return image;
}

} // namespace

struct StartFontPreparation::Work
{
    std::vector<PreparedTextRequest> texts;
    qreal devicePixelRatio = 1;
    std::promise<std::vector<QSizeF>> sizes;
    std::promise<std::vector<QImage>> images;
};

// The thread's initializer takes the future out of _work, so _work must stay declared before
// _thread.
StartFontPreparation::StartFontPreparation()
    : _thread([next = _work.get_future()]() mutable {
        // A failure here is Qt's to meet again and report when it reads the configuration.
        FcInit();
        const std::shared_ptr<Work> work = next.get();
        if (!work)
            return;
        // On a failure the screen lays out and draws what it lacks itself.
        const std::size_t count = work->texts.size();
        std::vector<QSizeF> sizes;
        std::vector<QImage> images;
        try {
            loadStartFonts();
            QFontDatabase::families();
            sizes.reserve(count);
            for (const PreparedTextRequest &text : work->texts)
                sizes.push_back(preparedTextSize(text.text, text.font));
        } catch (...) {
            // Partial results are dropped; the resize below then gives every text an empty size,
            // keeping indexes in step with the requests.
            sizes.clear();
        }
        sizes.resize(count);
        work->sizes.set_value(sizes); // the screen can be laid out
        try {
            images.reserve(count);
            // An empty size gets a null image, so failed measuring also skips the drawing.
            for (std::size_t i = 0; i < count; ++i)
                images.push_back(sizes[i].isEmpty() ? QImage() : drawText(work->texts[i], sizes[i], work->devicePixelRatio));
        } catch (...) {
            images.clear();
        }
        images.resize(count);
        work->images.set_value(std::move(images));
    })
{
}

StartFontPreparation::~StartFontPreparation()
{
    _wait();
}

StartFontPreparation::Finish StartFontPreparation::continueWith(const QGuiApplication &application,
                                                                std::vector<PreparedTextRequest> texts)
{
    auto work = std::make_shared<Work>();
    // Work and the record hold the same texts in the same order, so one index serves the requests,
    // sizes and images.
    work->texts = texts;
    work->devicePixelRatio = application.devicePixelRatio();
    PreparedTexts &prepared = preparedTexts();
    prepared.requests = std::move(texts);
    prepared.sizes = work->sizes.get_future().share();
    prepared.images = work->images.get_future().share();
    // Comes last: the move empties the local pointer, and both futures must be taken before that.
    _work.set_value(std::move(work));
    return Finish(*this);
}

StartFontPreparation::Finish::~Finish()
{
    _preparation->_wait();
}

void StartFontPreparation::_wait()
{
    // Finish and the destructor both end here; whichever runs second finds the thread already
    // joined.
    if (!_thread.joinable())
        return;
    try {
        // A promise takes one value only, so after continueWith() this throws and the thread
        // finishes its real work before the join.
        _work.set_value(nullptr);
    } catch (const std::future_error &) {
        // already given its work
    }
    _thread.join();
}

QSizeF PreparedText::size() const
{
    return _sizes.valid() ? _sizes.get().at(_index) : QSizeF();
}

QImage PreparedText::image() const
{
    return _images.valid() ? _images.get().at(_index) : QImage();
}

QSizeF preparedTextSize(const QString &text, const QFont &font)
{
    const QFontMetricsF metrics(font);
    return {std::ceil(metrics.horizontalAdvance(text)), std::ceil(metrics.height())};
}

PreparedText preparedText(const QString &text, const QFont &font)
{
    const PreparedTexts &prepared = preparedTexts();
    PreparedText result;
    if (!prepared.sizes.valid())
        return result;
    // With duplicate requests the first match wins; without a match the result stays null.
    for (std::size_t i = 0; i < prepared.requests.size(); ++i) {
        if (prepared.requests[i].text == text && prepared.requests[i].font == font) {
            result._sizes = prepared.sizes;
            result._images = prepared.images;
            result._index = i;
            break;
        }
    }
    return result;
}

// Turns true in continueWith(), before the fonts are registered, and stays true after the thread
// ends.
bool startFontsPrepared()
{
    return preparedTexts().sizes.valid();
}

} // namespace veltrana
