#pragma once

// The audio attachments of a message list: one media player per file, made the first time
// the file is played (loading until it can play), paused when another file starts, and a
// file that cannot be loaded stays failed for as long as the list lives ("Could not play"), as
// does one whose address is not a web address (storedContentAddress), which is never played.
// Playing a file that ended starts it again from the beginning.
//
// changed() tells the list which file to repaint; position changes come about ten times a
// second while playing. The players are the media module's (loaded on the first play); without
// it every file fails. Main thread only.

#ifndef Q_MOC_RUN
#include "app/media_module/media_module.h"
#endif

#include <QObject>
#include <QString>

#include <map>
#include <memory>

namespace veltrana {

class MessageAudioPlayers : public QObject
{
    Q_OBJECT

public:
    struct State
    {
        bool loading = false;
        bool failed = false;
        bool playing = false;
        qint64 positionMs = 0;
        qint64 durationMs = 0;
    };

    explicit MessageAudioPlayers(QObject *parent = nullptr);
    ~MessageAudioPlayers() override;

    State state(const QString &url) const;
    // Play or pause (nothing after a failure or while loading).
    void toggle(const QString &url);
    // Seeks a loaded file to a fraction (0..1) of its length.
    void seekToFraction(const QString &url, double fraction);

signals:
    void changed(const QString &url);

private:
    struct Player
    {
        std::unique_ptr<media::MediaPlayback> player;
        bool loading = true;
        bool failed = false;
        bool playWhenLoaded = true;
    };

    void _play(Player &player);
    void _fail(const QString &url);

    std::map<QString, Player> _players;
};

} // namespace veltrana
