// The rules of workspaces, their presence, photos and invitations. None is open to clients yet.

#include "backend/engine/rules/rule_areas.h"

namespace veltrana::backend::access_rules {

namespace {

RuleDecision readDocument(const CallerContext &, const DocumentPath &, const RuleReader &)
{
    return refuseArea("workspaces, their presence, photos and invitations");
}

RuleDecision runQuery(const CallerContext &, const Query &, const RuleReader &)
{
    return refuseArea("workspaces, their presence, photos and invitations");
}

RuleDecision writeDocument(const CallerContext &, const DocumentPath &, const std::optional<Map> &,
                           const std::optional<Map> &, const RuleReader &)
{
    return refuseArea("workspaces, their presence, photos and invitations");
}

RuleDecision objectAccess(const CallerContext &, const ObjectPath &, const RuleReader &)
{
    return refuseArea("workspaces, their presence, photos and invitations");
}

} // namespace

const RuleArea &workspaceArea()
{
    static const RuleArea area{readDocument, runQuery, writeDocument, objectAccess, objectAccess};
    return area;
}

} // namespace veltrana::backend::access_rules
