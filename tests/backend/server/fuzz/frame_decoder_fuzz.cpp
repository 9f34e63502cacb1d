// libFuzzer target for the frame decoder (the depth-capped streaming JSON parse under it)
// and the decoders of what frames carry, incremental listener results included.
// Built and run by scripts/fuzz-frames (clang only).

#include "backend/common/json_codec.h"
#include "backend/common/wire/frame.h"

#include <cstdint>
#include <set>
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
    // (Compared as text: a NaN is not == itself.)
    const std::string encoded = wire::encodeFrame(frame);
    const wire::Frame again = wire::decodeFrame(encoded);
    if (again.id != frame.id || again.type != frame.type || wire::encodeFrame(again) != encoded)
        std::abort();
    // The parser with a smaller cap refuses or agrees, never reads something else.
    try {
        if (toJsonText(fromJsonText(text, 8)) != toJsonText(fromJsonText(text)))
            std::abort();
    } catch (const BackendError &) {
    }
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
        attempt([](const Value &v) { return wire::applyQueryDelta({}, v); });
        attempt([](const Value &v) {
            // A result sent as changes from nothing rebuilds the same documents.
            QueryResult whole = wire::decodeQueryResult(v);
            std::set<std::string> paths;
            whole.changes.clear();
            for (const auto &document : whole.documents) {
                if (!paths.insert(document.path.toString()).second)
                    return 0; // a path twice is not a result the store makes
                whole.changes.push_back({DocumentChange::Type::Added, document});
            }
            const std::string delta = wire::encodeQueryDeltaText(whole);
            const auto rebuilt = wire::applyQueryDelta({}, fromJsonText(delta));
            if (toJsonText(wire::encodeQueryResult(QueryResult{rebuilt.documents, {}, whole.readTime, {}}))
                != toJsonText(wire::encodeQueryResult(QueryResult{whole.documents, {}, whole.readTime, {}})))
                std::abort();
            return 0;
        });
    }
    (void)wire::errorFromFrame(frame);
    return 0;
}
