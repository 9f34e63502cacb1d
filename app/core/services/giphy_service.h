#pragma once

// The client of the GIF search web API: the GIFs matching a query, or the trending ones for
// an empty query, one page of kPageSize at a time.
//
// The API key is a build setting (VELTRANA_GIPHY_API_KEY, empty by default). Without a key
// (blank counts as none) the service is off: it never touches the network, logs nothing and
// every search answers an empty list.
//
// A request is an HTTPS GET of "/v1/gifs/search" (with "q" = the trimmed query) or
// "/v1/gifs/trending", with "api_key", "rating" = "pg-13", "bundle" = "messaging_non_clips"
// and "limit" = "24". A status other than 200 is logged as a warning ("GiphyService: HTTP
// <status> for <path>") and answers an empty list; any other failure (no connection, a body
// that is no JSON object, a "data" that is no list, an item whose parts have the wrong type)
// is logged at error level ("GiphyService.<path> error") and answers an empty list, so one
// malformed item empties the page. Callers cannot tell "none found" from "failed" or "off".
//
// The key never reaches a log line: addresses are logged without their query, and a network
// error's text has the key taken out.
//
// Main thread only. Requests are independent; the service keeps no state between them.

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace spdlog {
class logger;
}

namespace veltrana::net {
class HttpClient;
}

namespace veltrana {

struct GiphyGif
{
    QString previewUrl; // the small animation of the grid
    QString fullUrl;    // the animation that is sent
    QString title;      // trimmed; "GIF" when the item has none
    std::optional<double> width;
    std::optional<double> height;

    bool operator==(const GiphyGif &) const = default;
};

// The build's key ("" unless the build sets one).
QString giphyBuildApiKey();

class GiphyService
{
public:
    static constexpr int kPageSize = 24;
    static constexpr const char *kSearchPath = "/v1/gifs/search";
    static constexpr const char *kTrendingPath = "/v1/gifs/trending";

    struct Options
    {
        QString apiKey = giphyBuildApiKey();
        QUrl baseUrl = QUrl(QStringLiteral("https://api.giphy.com"));
        std::shared_ptr<spdlog::logger> logger{}; // the shared logger when null
        std::shared_ptr<net::HttpClient> client{}; // the network module's when null
    };

    GiphyService();
    explicit GiphyService(Options options);
    ~GiphyService();

    bool isEnabled() const;
    // The trending GIFs for a blank query.
    QCoro::Task<std::vector<GiphyGif>> search(QString query);
    QCoro::Task<std::vector<GiphyGif>> trending();

    // One item of "data": none when it has no usable addresses; throws when a part has the
    // wrong type.
    static std::optional<GiphyGif> parseItem(const QJsonObject &item);

private:
    QCoro::Task<std::vector<GiphyGif>> _request(QString path, QList<std::pair<QString, QString>> parameters);

    Options _options;
};

} // namespace veltrana
