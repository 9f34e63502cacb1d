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

// What the running (or last) preparation was asked to draw, and its drawings.
struct PreparedTexts
{
    std::vector<PreparedTextRequest> requests;
    std::shared_future<std::vector<QImage>> images;
};

PreparedTexts &preparedTexts()
{
    static PreparedTexts texts;
    return texts;
}

QImage drawText(const PreparedTextRequest &request, qreal devicePixelRatio)
{
    const QFontMetricsF metrics(request.font);
    const QSizeF size(std::ceil(metrics.horizontalAdvance(request.text)), std::ceil(metrics.height()));
    QImage image((size * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(request.font);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(0, metrics.ascent()), request.text);
    return image;
}

} // namespace

struct StartFontPreparation::Work
{
    std::vector<PreparedTextRequest> texts;
    qreal devicePixelRatio = 1;
    std::promise<std::vector<QImage>> images;
};

StartFontPreparation::StartFontPreparation()
    : _thread([next = _work.get_future()]() mutable {
        // A failure here is Qt's to meet again and report when it reads the configuration.
        FcInit();
        const std::shared_ptr<Work> work = next.get();
        if (!work)
            return;
        std::vector<QImage> images;
        try {
            loadStartFonts();
            QFontDatabase::families();
            images.reserve(work->texts.size());
            for (const PreparedTextRequest &text : work->texts)
                images.push_back(drawText(text, work->devicePixelRatio));
        } catch (...) {
            images.clear(); // the screen draws its texts itself
        }
        images.resize(work->texts.size());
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
    work->texts = texts;
    work->devicePixelRatio = application.devicePixelRatio();
    PreparedTexts &prepared = preparedTexts();
    prepared.requests = std::move(texts);
    prepared.images = work->images.get_future().share();
    _work.set_value(std::move(work));
    return Finish(*this);
}

StartFontPreparation::Finish::~Finish()
{
    _preparation->_wait();
}

void StartFontPreparation::_wait()
{
    if (!_thread.joinable())
        return;
    try {
        _work.set_value(nullptr);
    } catch (const std::future_error &) {
        // already given its work
    }
    _thread.join();
}

QImage preparedTextImage(const QString &text, const QFont &font)
{
    const PreparedTexts &prepared = preparedTexts();
    if (!prepared.images.valid())
        return {};
    for (std::size_t i = 0; i < prepared.requests.size(); ++i) {
        if (prepared.requests[i].text == text && prepared.requests[i].font == font)
            return prepared.images.get().at(i);
    }
    return {};
}

} // namespace veltrana
