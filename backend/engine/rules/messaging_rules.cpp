// The rules of conversations and their messages. None is open to clients yet.

#include "backend/engine/rules/rule_areas.h"

namespace veltrana::backend::access_rules {

namespace {

RuleDecision readDocument(const CallerContext &, const DocumentPath &, const RuleReader &)
{
    return refuseArea("conversations and their messages");
}

RuleDecision runQuery(const CallerContext &, const Query &, const RuleReader &)
{
    return refuseArea("conversations and their messages");
}

RuleDecision writeDocument(const CallerContext &, const DocumentPath &, const std::optional<Map> &,
                           const std::optional<Map> &, const RuleReader &)
{
    return refuseArea("conversations and their messages");
}

RuleDecision objectAccess(const CallerContext &, const ObjectPath &, const RuleReader &)
{
    return refuseArea("conversations and their messages");
}

} // namespace

const RuleArea &messagingArea()
{
    static const RuleArea area{readDocument, runQuery, writeDocument, objectAccess, objectAccess};
    return area;
}

} // namespace veltrana::backend::access_rules
