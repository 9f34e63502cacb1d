#pragma once

// One workspace on a real engine behind the access rules, for the tests that try it from
// inside and outside: olga owns w1, ann is an admin, bob and max are members; eve is outside.
// A public channel (bob, ann), a private channel (bob, ann) and a direct message (ann,
// bob), so that max is outside the private ones; a message in each, a typing marker, an
// asset and a scheduled message in the private channel, an invitation, a project and a task.
// Parameterised by engine: "sqlite" or "postgres" (skipped without a server).

#include "backend/engine/postgres/postgres_store.h"
#include "backend/engine/rules/rules_checked_store.h"
#include "backend/engine/triggers/application_indexes.h"
#include "backend/engine/sqlite_store.h"

#include "tests/backend/engine/engine_test_values.h"
#include "tests/backend/engine/postgres_test_database.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace veltrana::backend::test {

using test_values::doc;

struct Refusal
{
    std::string code;
    std::string message;

    bool operator==(const Refusal &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Refusal &refusal)
{
    return out << refusal.code << ": " << refusal.message;
}

inline Refusal refusalOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const BackendError &error) {
        return {std::string(error.codeName()), error.what()};
    }
    return {"none", {}};
}

inline CallerContext verifiedUser(const std::string &uid)
{
    return CallerContext{uid, {}, false, uid + "@example.com", true};
}

inline const std::string kPub = "workspaces/w1/conversations/pub";
inline const std::string kPriv = "workspaces/w1/conversations/priv";
inline const std::string kDm = "workspaces/w1/conversations/dm_ann_bob";

inline Map memberEntry(const std::string &uid, const std::string &role)
{
    return Map{{"uid", uid}, {"displayName", uid}, {"role", role}};
}

inline Map conversationDoc(const std::string &id, const std::string &type, bool isPrivate, const Array &members)
{
    Map names;
    for (const auto &m : members)
        names.set(m.asString(), m);
    return Map{{"id", id}, {"workspaceId", "w1"}, {"type", type}, {"isPrivate", isPrivate}, {"createdBy", "bob"},
               {"name", "plans"}, {"memberIds", members}, {"memberNames", names}, {"pinnedMessageIds", Array{}},
               {"bookmarks", Array{}}, {"lastMessagePreview", Value()}, {"lastMessageSenderId", Value()},
               {"createdAt", Timestamp{1, 0}}};
}

inline Map messageDoc(const std::string &conversation, const std::string &id, const std::string &sender)
{
    return Map{{"id", id}, {"conversationId", conversation}, {"workspaceId", "w1"}, {"senderId", sender},
               {"content", Map{{"contentType", "text"}, {"text", "hello"}}}, {"reactions", Map{}},
               {"audienceIds", Array{}}, {"createdAt", Timestamp{2, 0}}, {"deletedAt", Value()}, {"isAiBot", false}};
}

// The store of one engine: "sqlite" (in memory) or "postgres" (a fresh schema); nothing when
// there is no PostgreSQL server to test against.
inline std::unique_ptr<DocumentStore> openEngineStore(const std::string &engine)
{
    if (engine != "postgres")
        return std::make_unique<SqliteDocumentStore>(SqliteDocumentStore::Options::inMemory(applicationIndexes()));
    if (!testPostgresUrl())
        return nullptr;
    PostgresDocumentStore::Options options;
    options.indexes = applicationIndexes();
    options.connection = freshPostgresSchema();
    return std::make_unique<PostgresDocumentStore>(std::move(options));
}

class RulesWorld : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        _inner = openEngineStore(GetParam());
        if (!_inner)
            GTEST_SKIP() << kNoPostgres;
        _checked = std::make_unique<RulesCheckedDocumentStore>(*_inner);
        // olga owns w1, ann is an admin, bob and max are members; eve is outside. A public
        // channel (bob, ann), a private channel (bob, ann) and a direct message (ann, bob),
        // so that max is outside the private ones.
        const Map workspace{{"id", "w1"}, {"name", "Acme"}, {"ownerId", "olga"},
                            {"memberIds", Array{"olga", "ann", "bob", "max"}},
                            {"members", Map{{"olga", memberEntry("olga", "owner")}, {"ann", memberEntry("ann", "admin")},
                                            {"bob", memberEntry("bob", "member")}, {"max", memberEntry("max", "member")}}}};
        _inner->commit(
            CallerContext::system(),
            {Write::set(doc("workspaces/w1"), workspace),
             Write::set(doc("workspaces/w1/presence/bob"), Map{{"id", "bob"}, {"lastActiveAt", Timestamp{3, 0}}}),
             Write::set(doc(kPub), conversationDoc("pub", "channel", false, Array{"bob", "ann"})),
             Write::set(doc(kPriv), conversationDoc("priv", "channel", true, Array{"bob", "ann"})),
             Write::set(doc(kDm), conversationDoc("dm_ann_bob", "directMessage", false, Array{"ann", "bob"})),
             Write::set(doc(kPriv + "/messages/m1"), messageDoc("priv", "m1", "bob")),
             Write::set(doc(kPub + "/messages/m2"), messageDoc("pub", "m2", "ann")),
             Write::set(doc(kDm + "/messages/m3"), messageDoc("dm_ann_bob", "m3", "bob")),
             Write::set(doc(kPriv + "/typing/bob"), Map{{"uid", "bob"}, {"name", "bob"}, {"updatedAt", Timestamp{4, 0}}}),
             Write::set(doc(kPriv + "/assets/m1_f0"),
                        Map{{"id", "m1_f0"}, {"workspaceId", "w1"}, {"conversationId", "priv"}, {"messageId", "m1"},
                            {"type", "file"}, {"url", "https://files/x"}, {"name", "x.pdf"}, {"addedBy", "bob"}}),
             Write::set(doc(kPriv + "/scheduledMessages/s1"),
                        Map{{"id", "s1"}, {"workspaceId", "w1"}, {"conversationId", "priv"}, {"senderId", "bob"},
                            {"status", "pending"}, {"message", messageDoc("priv", "s1", "bob")}}),
             Write::set(doc("workspaceInvites/w1_carl@example.com"),
                        Map{{"id", "w1_carl@example.com"}, {"workspaceId", "w1"}, {"workspaceName", "Acme"},
                            {"email", "carl@example.com"}, {"invitedByUid", "ann"}, {"createdAt", Timestamp{5, 0}}}),
             Write::set(doc("workspaces/w1/projects/p1"),
                        Map{{"id", "p1"}, {"workspaceId", "w1"}, {"name", "Launch"}, {"createdBy", "bob"}}),
             Write::set(doc("workspaces/w1/projects/p1/tasks/t1"),
                        Map{{"id", "t1"}, {"projectId", "p1"}, {"workspaceId", "w1"}, {"title", "Ship"},
                            {"createdBy", "bob"}}),
             Write::set(doc("users/bob"), Map{{"email", "bob@example.com"}})});
    }

    DocumentStore &checked() { return *_checked; }
    Map storedData(const std::string &path) { return _inner->get(CallerContext::system(), doc(path)).document->data; }

    std::unique_ptr<DocumentStore> _inner;
    std::unique_ptr<RulesCheckedDocumentStore> _checked;
};

} // namespace veltrana::backend::test
