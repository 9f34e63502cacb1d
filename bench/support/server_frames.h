#pragma once

// A load generator's reading of the WebSocket frames a server sends, straight from the socket's
// bytes: what it does per frame is a header's few bytes and a search in the text, as much as a
// reader of a plainer protocol does per message, so that a generator reading both servers
// charges neither more of its own time.
//
// Server frames are never masked. Messages in several frames are put together; control frames
// are handed over as they come (between a message's frames too).

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrana::bench {

class ServerFrameReader
{
public:
    enum class Kind { Message, Ping, Close, Malformed };

    // Takes bytes as the socket gave them.
    void append(const char *data, std::size_t size) { _pending.append(data, size); }

    // Calls f(kind, payload) for each whole message and control frame in what was appended; the
    // payload lies in the reader until the next append(). Stops after a Close or Malformed one.
    template<class F>
    void forEachFrame(F f)
    {
        std::size_t at = 0;
        for (;;) {
            const std::size_t left = _pending.size() - at;
            if (left < 2)
                break;
            const auto *bytes = reinterpret_cast<const unsigned char *>(_pending.data() + at);
            const bool fin = bytes[0] & 0x80;
            const unsigned opcode = bytes[0] & 0x0F;
            std::size_t header = 2;
            std::uint64_t length = bytes[1] & 0x7F;
            if ((bytes[0] & 0x70) || (bytes[1] & 0x80)) { // no extension was agreed; servers never mask
                f(Kind::Malformed, std::string_view());
                return;
            }
            if (length >= 126) {
                const std::size_t extra = length == 126 ? 2 : 8;
                if (left < 2 + extra)
                    break;
                length = 0;
                for (std::size_t i = 0; i < extra; ++i)
                    length = (length << 8) | bytes[2 + i];
                header += extra;
            }
            if (left - header < length)
                break;
            const std::string_view payload(_pending.data() + at + header, std::size_t(length));
            at += header + std::size_t(length);
            if (opcode == 0x8) {
                f(Kind::Close, payload);
                return;
            }
            if (opcode == 0x9) {
                f(Kind::Ping, payload);
                continue;
            }
            if (opcode == 0xA)
                continue; // a pong
            if (opcode != 0x0 && opcode != 0x1 && opcode != 0x2) {
                f(Kind::Malformed, payload);
                return;
            }
            if (fin && opcode != 0x0 && !_inMessage) {
                f(Kind::Message, payload);
                continue;
            }
            // A message in pieces.
            if ((opcode == 0x0) != _inMessage) {
                f(Kind::Malformed, payload);
                return;
            }
            _message.append(payload);
            _inMessage = !fin;
            if (fin) {
                f(Kind::Message, std::string_view(_message));
                _message.clear();
            }
        }
        _pending.erase(0, at);
    }

private:
    std::string _pending;
    std::string _message; // a message in pieces, so far
    bool _inMessage = false;
};

} // namespace veltrana::bench
