#pragma once

// The push messages that reach this device while the program runs, for whoever shows them.
//
// The remote clients hand every push frame of the backend's socket (the pushes addressed to
// this device's token) to deliver(); the App's push notification service listens to
// messages(). A message is a map with "notification" ({"title", "body"}) and "data" (text
// values: "type", "workspaceId", "conversationId", "projectId", "taskId", "title", "body").
// One inbox for the process (pushInbox()). Main thread only.

#include "backend/client/broadcast.h"
#include "backend/common/value.h"

namespace veltrana::backend {

class PushInbox
{
public:
    async::Stream<Value> messages() const { return _messages.stream(); }
    // Each listener hears it on a later turn of the event loop.
    void deliver(const Value &message) const { _messages.publish(message); }

private:
    detail::Broadcast<Value> _messages;
};

inline PushInbox &pushInbox()
{
    static PushInbox inbox;
    return inbox;
}

} // namespace veltrana::backend
