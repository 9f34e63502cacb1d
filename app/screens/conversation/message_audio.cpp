/*
 * Plays audio by address, keeping one player entry per address in a map from the first toggle()
 * until destruction. A new entry starts out loading; its player's callbacks look it up again by
 * address and either start playback or mark it failed. state() and seekToFraction() only read
 * existing entries and never create one. Each changed signal names the address whose state should
 * be read again.
 */
#include "app/screens/conversation/message_audio.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/modules/media_module_loader.h"
#include "app/core/services/address_rules.h"

#include <QUrl>

#include <algorithm>

namespace veltrana {

MessageAudioPlayers::MessageAudioPlayers(QObject *parent) : QObject(parent) {}

MessageAudioPlayers::~MessageAudioPlayers()
{
    // The callbacks capture this, so they are removed before stop(); otherwise a status change
    // caused by stopping could reach the object while it is being destroyed.
    for (auto &[url, player] : _players) {
        player.player->setCallbacks({});
        player.player->stop();
    }
}

MessageAudioPlayers::State MessageAudioPlayers::state(const QString &url) const
{
    const auto it = _players.find(url);
    if (it == _players.end())
        return {};
    const Player &p = it->second;
    State state;
    // _fail() leaves the loading flag as it was, so failure has to override it here. An address
    // never toggled gives the default state, with everything false or zero.
    state.loading = p.loading && !p.failed;
    state.failed = p.failed;
    state.playing = !p.failed && p.player->isPlaying();
    state.positionMs = p.player->position();
    // A negative duration is reported as 0, so callers can treat 0 as "no length known".
    state.durationMs = std::max<qint64>(0, p.player->duration());
    return state;
}

void MessageAudioPlayers::toggle(const QString &url)
{
    auto it = _players.find(url);
    if (it == _players.end()) {
        using Status = media::MediaPlayback::Status;
        Player made;
        made.player = makeMediaPlayback(/*withVideo=*/false);
        media::MediaPlayback::Callbacks callbacks;
        callbacks.statusChanged = [this, url](Status status) {
            auto found = _players.find(url);
            if (found == _players.end())
                return;
            Player &p = found->second;
            if (status == Status::invalid) {
                _fail(url);
                return;
            }
            // Whichever of the two statuses comes first ends the loading, and only once. If loaded
            // starts playback and the user then pauses, a later buffered just emits changed and
            // does not start it again.
            if (p.loading && (status == Status::loaded || status == Status::buffered)) {
                p.loading = false;
                if (p.playWhenLoaded)
                    _play(p);
            }
            emit changed(url);
        };
        callbacks.failed = [this, url](const QString &) { _fail(url); };
        callbacks.changed = [this, url] { emit changed(url); };
        made.player->setCallbacks(std::move(callbacks));
        // The entry must be in the map before setSource() or _fail() runs, because the callbacks
        // and _fail() find it by address and do nothing when it is absent.
        it = _players.emplace(url, std::move(made)).first;
        // Only web addresses are played: a message is written by another member.
        if (const std::optional<QUrl> address = storedContentAddress(url)) {
            it->second.player->setSource(*address);
            emit changed(url);
        } else {
            _fail(url);
        }
        return;
    }
    Player &p = it->second;
    // A failed entry stays in the map, so further clicks end here and the address is not tried
    // again.
    if (p.failed || p.loading)
        return;
    if (p.player->isPlaying()) {
        p.player->pause();
        return;
    }
    _play(p);
}

void MessageAudioPlayers::seekToFraction(const QString &url, double fraction)
{
    const auto it = _players.find(url);
    if (it == _players.end() || it->second.loading || it->second.failed)
        return;
    // Without a known length a fraction has no position to map to, so the seek is ignored. With
    // 80000 ms, 0.25 seeks to 20000, and 1.7 is clamped to 1.0 and seeks to 80000.
    const qint64 duration = it->second.player->duration();
    if (duration <= 0)
        return;
    it->second.player->setPosition(qint64(std::clamp(fraction, 0.0, 1.0) * double(duration)));
}

void MessageAudioPlayers::_play(Player &player)
{
    // Pausing the others first keeps a single file audible. They keep their positions and resume
    // from there on their next toggle.
    for (auto &[url, other] : _players)
        if (other.player != player.player && other.player->isPlaying())
            other.player->pause();
    // A player standing at its end is rewound first: at 80000 of 80000 ms it goes back to 0, at
    // 79000 it simply continues. An unknown length skips the rewind.
    const qint64 duration = player.player->duration();
    if (duration > 0 && player.player->position() >= duration)
        player.player->setPosition(0);
    player.player->play();
}

void MessageAudioPlayers::_fail(const QString &url)
{
    auto it = _players.find(url);
    // One broken file can be reported both as an invalid status and through the failed callback;
    // the flag lets only the first report log and emit. It is set before stop(), so anything
    // stop() triggers already sees the failure.
    if (it == _players.end() || it->second.failed)
        return;
    it->second.failed = true;
    it->second.player->stop();
    // The address without its query: download addresses carry a secret token.
    sharedLogger()->warn("Audio failed to load {}",
                         QUrl(url).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                             .toString()
                             .toStdString());
    emit changed(url);
}

} // namespace veltrana
