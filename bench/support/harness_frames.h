#pragma once

// The frames the Asio load generators send to veltrana-backend: a session opened with a
// refresh token, and a listener on a user's conversation (its latest 20 messages).

#include "backend/common/wire/frame.h"

#include <cstdint>
#include <string>

namespace veltrana::bench {

inline backend::Query conversationQuery(const std::string &uid)
{
    using namespace veltrana::backend;
    return Query::collection(CollectionPath::parse("users/" + uid + "/conversationReads"))
        .orderBy("createdAt", Direction::Descending)
        .limit(20);
}

inline std::string refreshFrameText(std::int64_t requestId, const std::string &refreshToken)
{
    using namespace veltrana::backend;
    return wire::encodeFrame(wire::Frame{requestId, "refresh", Map{{"refreshToken", Value(refreshToken)}}});
}

inline std::string listenFrameText(std::int64_t requestId, const backend::Query &query)
{
    using namespace veltrana::backend;
    return wire::encodeFrame(wire::Frame{requestId, "listen", Map{{"query", wire::encodeQuery(query)}}});
}

} // namespace veltrana::bench
