// libFuzzer target for the frame decoder and the decoders of what frames carry.
// Built and run by scripts/fuzz-frames (clang only).

#include "backend/common/wire/frame.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace veltrana::backend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    wire::Frame frame;
    try {
        frame = wire::decodeFrame(text, 1 << 20);
    } catch (const BackendError &) {
        return 0;
    }
    // What decodes must encode and decode to the same frame.
    const wire::Frame again = wire::decodeFrame(wire::encodeFrame(frame));
    if (again.id != frame.id || again.type != frame.type || !(again.body == frame.body))
        std::abort();
    for (const auto &entry : frame.body) {
        const Value &value = entry.second;
        auto attempt = [&value](auto decode) {
            try {
                decode(value);
            } catch (const BackendError &) {
            }
        };
        attempt([](const Value &v) { return wire::decodeQuery(v); });
        attempt([](const Value &v) { return wire::decodeWrites(v); });
        attempt([](const Value &v) { return wire::decodeQueryResult(v); });
        attempt([](const Value &v) { return wire::decodeDocumentResult(v); });
        attempt([](const Value &v) { return wire::decodeFieldPath(v); });
    }
    (void)wire::errorFromFrame(frame);
    return 0;
}
