/*
 * Keeps the push tokens and the last sign-in time on the caller's own user document. The handlers
 * check their payload before they touch the store, so a bad field throws with nothing written. The
 * token list is handled as a whole: currentTokens() reads the stored array, the handler changes
 * that copy, and a merge puts the full array back. Adding and removing both match entries through
 * holdsToken(), by token text alone.
 */
#include "backend/engine/functions/account_functions.h"

namespace veltrana::backend {

namespace {

// The limits count bytes, as std::string::size() does, so a non-ASCII UTF-8 character uses up more
// than one.
constexpr std::size_t kMaxTokenBytes = 4096;
constexpr std::size_t kMaxPlatformBytes = 64;

DocumentPath userPath(const FunctionCaller &caller)
{
    return CollectionPath::parse("users").document(caller.uid);
}

// The optional text under `key`; "invalid-argument" when present but not text, empty or
// too long.
std::optional<std::string> optionalText(const Map &payload, std::string_view key,
                                        std::size_t maxBytes)
{
    const Value *value = payload.find(key);
    // An explicit null counts as absent, so a client may send "platform": null; an empty text does
    // not and is refused below.
    if (!value || value->isNull())
        return std::nullopt;
    // The limit is inclusive: with maxBytes 4096, a text of 4096 bytes passes and one of 4097 is
    // refused.
    if (!value->isString() || value->asString().empty() || value->asString().size() > maxBytes)
        throw functionError(ErrorCode::InvalidArgument,
                            "\"" + std::string(key) + "\" must be a non-empty text.",
                            "invalid-argument");
    return value->asString();
}

std::string requiredToken(const Map &payload)
{
    auto token = optionalText(payload, "firebaseMessagingToken", kMaxTokenBytes);
    // Empty, oversized and non-text values have thrown already, so just a missing or null token
    // gets here.
    if (!token)
        throw functionError(ErrorCode::InvalidArgument, "\"firebaseMessagingToken\" is required.",
                            "invalid-argument");
    return *token;
}

Array currentTokens(DocumentStore &store, const DocumentPath &path)
{
    // A missing document, a missing field and a field that is no array all read as an empty list,
    // so the first registration needs no special case.
    const auto result = store.get(CallerContext::system(), path);
    if (!result.document)
        return {};
    const Value *tokens = result.document->data.find("firebaseMessagingTokens");
    if (!tokens || !tokens->isArray())
        return {};
    return tokens->asArray();
}

bool holdsToken(const Value &entry, const std::string &token)
{
    // An entry without a text under "token" matches nothing, so neither adding nor removing a
    // token erases it by match.
    const Value *text = entry.get("token");
    return text && text->isString() && text->asString() == token;
}

void addToken(DocumentStore &store, const Clock &clock, const DocumentPath &path,
              const std::string &token, const std::optional<std::string> &apnsToken,
              const std::optional<std::string> &platform)
{
    Array tokens = currentTokens(store, path);
    // Dropping the old entry before appending the new one avoids duplicates and moves a
    // re-registered token to the end, which keeps the most recent registrations last.
    std::erase_if(tokens, [&](const Value &entry) { return holdsToken(entry, token); });
    // The entry is built afresh, so an apnsToken or platform stored earlier for this token is not
    // carried over when the call leaves it out.
    Map entry{{"debug", Value(false)},
              {"registeredAt", Value(Timestamp::fromMillis(clock.nowMillis()))},
              {"token", Value(token)}};
    if (apnsToken)
        entry.set("apnsToken", Value(*apnsToken));
    if (platform)
        entry.set("platform", Value(*platform));
    tokens.push_back(Value(std::move(entry)));
    // Trimming takes from the front, after the append, so the entry just added survives. With 20
    // stored and one new token the size is 21, and 21 - 20 = 1 entry is erased.
    if (tokens.size() > kMaxMessagingTokensPerUser)
        tokens.erase(tokens.begin(),
                     tokens.begin() + std::ptrdiff_t(tokens.size() - kMaxMessagingTokensPerUser));
    store.commit(CallerContext::system(),
                 {Write::merge(path, Map{{"firebaseMessagingTokens", Value(std::move(tokens))}})});
}

} // namespace

void registerAccountFunctions(FunctionRegistry &registry, DocumentStore &store, const Clock &clock)
{
    registry.add("didSignIn", [&store, &clock](const FunctionCaller &caller,
                                               const Map &payload) -> QCoro::Task<FunctionReply> {
        const auto token = optionalText(payload, "firebaseMessagingToken", kMaxTokenBytes);
        const auto apnsToken = optionalText(payload, "apnsToken", kMaxTokenBytes);
        const DocumentPath path = userPath(caller);
        // The sign-in time has its own commit ahead of the token, so it stays recorded even if
        // addToken() fails afterwards.
        store.commit(CallerContext::system(),
                     {Write::merge(path, Map{}, {FieldChange::set(
                                                    FieldPath{"activityMetadata", "lastSignInAt"},
                                                    Value(Timestamp::fromMillis(clock.nowMillis())))})});
        // The apnsToken is stored just as part of a token entry; sent alone, it is checked but not
        // written.
        if (token)
            addToken(store, clock, path, *token, apnsToken, std::nullopt);
        co_return FunctionReply{"Sign-in recorded", std::nullopt};
    });

    registry.add("updateFirebaseMessagingTokens",
                 [&store, &clock](const FunctionCaller &caller,
                                  const Map &payload) -> QCoro::Task<FunctionReply> {
                     const std::string token = requiredToken(payload);
                     const auto apnsToken = optionalText(payload, "apnsToken", kMaxTokenBytes);
                     const auto platform = optionalText(payload, "platform", kMaxPlatformBytes);
                     addToken(store, clock, userPath(caller), token, apnsToken, platform);
                     co_return FunctionReply{"Messaging token registered", std::nullopt};
                 });

    registry.add("removeFirebaseMessagingToken",
                 [&store](const FunctionCaller &caller,
                          const Map &payload) -> QCoro::Task<FunctionReply> {
                     const std::string token = requiredToken(payload);
                     const DocumentPath path = userPath(caller);
                     Array tokens = currentTokens(store, path);
                     const auto removed = std::erase_if(
                         tokens, [&](const Value &entry) { return holdsToken(entry, token); });
                     // An unknown token causes no write and gets the same reply, so a client may
                     // repeat the call.
                     if (removed > 0)
                         store.commit(CallerContext::system(),
                                      {Write::merge(path, Map{{"firebaseMessagingTokens",
                                                               Value(std::move(tokens))}})});
                     co_return FunctionReply{"Messaging token removed", std::nullopt};
                 });
}

} // namespace veltrana::backend
