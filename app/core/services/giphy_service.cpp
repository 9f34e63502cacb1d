/*
 * Turns a search text into one GET request and its JSON answer into a list of GIFs. Both public
 * calls choose a path and parameters and hand them to _request, which adds the common parameters,
 * sends, checks the answer and passes each object in "data" to parseItem. The helpers that read
 * JSON keep two cases apart: a part that is absent gives nothing, and a part of the wrong type
 * throws. Such a throw ends in _request's catch block, so callers of the two calls get an empty
 * list instead.
 */
#include "app/core/services/giphy_service.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/modules/network_module_loader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <spdlog/logger.h>

#include <stdexcept>

#ifndef VELTRANA_GIPHY_API_KEY
#define VELTRANA_GIPHY_API_KEY ""
#endif

namespace veltrana {

namespace {

// Raised when the answer or one of its parts has the wrong shape. _request catches and logs it,
// but a direct caller of parseItem has to handle it.
class GiphyFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An object member that must be an object or absent (null counts as absent).
std::optional<QJsonObject> giphyObjectOf(const QJsonObject &object, const QString &key)
{
    // A missing key yields an undefined value here, which the next check treats like null.
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isObject())
        throw GiphyFormatError("\"" + key.toStdString() + "\" is not an object");
    return value.toObject();
}

// images.<rendition>.url when it is a non-empty text.
std::optional<QString> giphyRenditionUrl(const QJsonObject &images, const QString &rendition)
{
    const std::optional<QJsonObject> entry = giphyObjectOf(images, rendition);
    if (!entry)
        return std::nullopt;
    // Unlike a rendition of the wrong type, an unusable "url" does not throw; it counts as
    // missing, so that giphyFirstUrl can go on to the next rendition.
    const QJsonValue url = entry->value(QStringLiteral("url"));
    if (!url.isString() || url.toString().isEmpty())
        return std::nullopt;
    return url.toString();
}

// The list is in order of preference. With {"fixed_width", "downsized", "original"}, an empty
// address under "fixed_width" and a filled one under "downsized", the second is returned and
// "original" is not looked at.
std::optional<QString> giphyFirstUrl(const QJsonObject &images, std::initializer_list<const char *> renditions)
{
    for (const char *rendition : renditions)
        if (auto url = giphyRenditionUrl(images, QString::fromLatin1(rendition)))
            return url;
    return std::nullopt;
}

// Takes a JSON number or a number written as text: 200 and " 200 " both give 200.0. Anything else,
// such as "wide", gives nothing rather than an error, so a bad size does not cost the item.
std::optional<double> giphyDimension(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double parsed = value.toString().trimmed().toDouble(&ok);
        return ok ? std::optional<double>(parsed) : std::nullopt;
    }
    return std::nullopt;
}

// Text a log line may carry: the request's address without its query, and never the key.
QString giphyLoggable(QString text, const QUrl &url, const QString &key)
{
    // The whole address goes first, in both its readable and its encoded spelling. If the key were
    // replaced before this, the address in the text would no longer match and the rest of its
    // query would stay.
    text.replace(url.toString(), url.toString(QUrl::RemoveQuery));
    text.replace(url.toString(QUrl::FullyEncoded), url.toString(QUrl::RemoveQuery));
    // Replacing an empty string would insert the mark around every character of the text.
    if (!key.isEmpty()) {
        text.replace(key, QStringLiteral("…"));
        // A key with reserved characters looks different inside an address: "a b" appears there as
        // "a%20b".
        text.replace(QString::fromUtf8(QUrl::toPercentEncoding(key)), QStringLiteral("…"));
    }
    return text;
}

} // namespace

QString giphyBuildApiKey()
{
    return QString::fromUtf8(VELTRANA_GIPHY_API_KEY);
}

GiphyService::GiphyService() : GiphyService(Options{}) {}

GiphyService::GiphyService(Options options) : _options(std::move(options))
{
    // Filled in here so that _request can use the logger without a null check; the client, in
    // contrast, is made at the first request that needs it.
    if (!_options.logger)
        _options.logger = sharedLogger();
}

GiphyService::~GiphyService() = default;

bool GiphyService::isEnabled() const
{
    return !_options.apiKey.trimmed().isEmpty();
}

QCoro::Task<std::vector<GiphyGif>> GiphyService::search(QString query)
{
    const QString trimmed = query.trimmed();
    // A blank query goes to the trending path without "q", which makes the same request as
    // trending().
    const QString path = QString::fromLatin1(trimmed.isEmpty() ? kTrendingPath : kSearchPath);
    QList<std::pair<QString, QString>> parameters;
    if (!trimmed.isEmpty())
        parameters.push_back({QStringLiteral("q"), trimmed});
    parameters.push_back({QStringLiteral("limit"), QString::number(kPageSize)});
    auto requesting = _request(path, std::move(parameters));
    std::vector<GiphyGif> found = co_await std::move(requesting);
    co_return found;
}

QCoro::Task<std::vector<GiphyGif>> GiphyService::trending()
{
    const QString path = QString::fromLatin1(kTrendingPath);
    QList<std::pair<QString, QString>> parameters{{QStringLiteral("limit"), QString::number(kPageSize)}};
    auto requesting = _request(path, std::move(parameters));
    std::vector<GiphyGif> found = co_await std::move(requesting);
    co_return found;
}

std::optional<GiphyGif> GiphyService::parseItem(const QJsonObject &item)
{
    const std::optional<QJsonObject> images = giphyObjectOf(item, QStringLiteral("images"));
    if (!images)
        return std::nullopt;
    // Every rendition is checked for its type, used or not.
    for (const char *rendition : {"fixed_width", "downsized", "original", "downsized_medium"})
        giphyObjectOf(*images, QString::fromLatin1(rendition));
    // The preview and the sent animation have separate preferences but share two fallbacks. An
    // item with only "original" uses that address for both; one with only "downsized_medium" has
    // no preview and is dropped.
    const std::optional<QString> preview = giphyFirstUrl(*images, {"fixed_width", "downsized", "original"});
    const std::optional<QString> full = giphyFirstUrl(*images, {"downsized_medium", "downsized", "original"});
    if (!preview || !full)
        return std::nullopt;
    // The id is not kept in the result, yet one that is neither text nor absent still rejects the
    // item.
    const QJsonValue id = item.value(QStringLiteral("id"));
    if (!id.isUndefined() && !id.isNull() && !id.isString())
        throw GiphyFormatError("\"id\" is not a text");
    const QJsonValue title = item.value(QStringLiteral("title"));
    if (!title.isUndefined() && !title.isNull() && !title.isString())
        throw GiphyFormatError("\"title\" is not a text");
    GiphyGif gif;
    gif.previewUrl = *preview;
    gif.fullUrl = *full;
    // "  Cat " becomes "Cat", while a missing or null title becomes "GIF".
    gif.title = title.isString() ? title.toString().trimmed() : QStringLiteral("GIF");
    // The size is that of "original" even when both addresses come from other renditions, so it
    // need not equal the pixel size of either animation.
    if (const std::optional<QJsonObject> original = giphyObjectOf(*images, QStringLiteral("original"))) {
        gif.width = giphyDimension(original->value(QStringLiteral("width")));
        gif.height = giphyDimension(original->value(QStringLiteral("height")));
    }
    return gif;
}

QCoro::Task<std::vector<GiphyGif>> GiphyService::_request(QString path, QList<std::pair<QString, QString>> parameters)
{
    // Written without an early return: g++ 12 may destroy the locals of a coroutine that
    // returns before reaching them.
    std::vector<GiphyGif> out;
    const bool enabled = isEnabled();
    const QString key = _options.apiKey.trimmed();
    QList<std::pair<QString, QString>> items{{QStringLiteral("api_key"), key},
                                             {QStringLiteral("rating"), QStringLiteral("pg-13")},
                                             {QStringLiteral("bundle"), QStringLiteral("messaging_non_clips")}};
    // A parameter with the name of a common one takes over its value in place, so no name is sent
    // twice; others are appended. A search therefore sends api_key, rating, bundle, q, limit, in
    // that order.
    for (const auto &parameter : parameters) {
        bool replaced = false;
        for (auto &item : items)
            if (item.first == parameter.first) {
                item.second = parameter.second;
                replaced = true;
            }
        if (!replaced)
            items.push_back(parameter);
    }
    QUrlQuery query;
    query.setQueryItems(items);
    QUrl url = _options.baseUrl;
    url.setPath(path);
    url.setQuery(query);
    const std::shared_ptr<spdlog::logger> logger = _options.logger;
    // Made once and kept in the options for later requests; a service that is off does not create
    // one.
    if (enabled && !_options.client)
        _options.client = makeHttpClient();
    // The frame holds its own share of the client and the logger, and copies of the key and the
    // address, so nothing after the wait reads the service's members.
    const std::shared_ptr<net::HttpClient> client = _options.client;
    if (enabled) {
        try {
            auto requesting = httpGet(*client, net::HttpRequest{url});
            const HttpResult reply = co_await std::move(requesting);
            // Status 0 is let through to the error check below. A 404 is only warned about,
            // whatever the error field says, while status 0 with an error set becomes an
            // exception.
            if (reply.status != 0 && reply.status != 200) {
                logger->warn("GiphyService: HTTP {} for {}", reply.status, path.toStdString());
            } else {
                // The text is cleaned before it enters the exception, because the catch block
                // hands that exception to the log.
                if (reply.error != 0)
                    throw VeltranaException(giphyLoggable(reply.errorText, url, key).toStdString());
                QJsonParseError parseError;
                const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
                if (parseError.error != QJsonParseError::NoError)
                    throw GiphyFormatError("the answer is no JSON: " + parseError.errorString().toStdString());
                if (!document.isObject())
                    throw GiphyFormatError("the answer is no JSON object");
                // An absent or null "data" is accepted: toArray() then gives an empty array and
                // the answer is an empty list without a log line.
                const QJsonValue data = document.object().value(QStringLiteral("data"));
                if (!data.isUndefined() && !data.isNull() && !data.isArray())
                    throw GiphyFormatError("\"data\" is not a list");
                for (const QJsonValue &element : data.toArray()) {
                    // An element that is no object is skipped and the rest are kept; an object
                    // with a wrongly typed part throws from parseItem instead.
                    if (!element.isObject())
                        continue;
                    if (std::optional<GiphyGif> gif = parseItem(element.toObject()))
                        out.push_back(std::move(*gif));
                }
            }
        } catch (...) {
            // Drops the items read before the failure: if the fifth is malformed, the four already
            // collected go too.
            out.clear();
            logFailure(*logger, "GiphyService." + path.toStdString() + " error", std::current_exception());
        }
    }
    co_return out;
}

} // namespace veltrana
