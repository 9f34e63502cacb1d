/*
 * Compares two document lists in two passes over an index of the old one by path; entries the new
 * list does not claim are the removed ones.
 */
#include "backend/common/document.h"

#include <string_view>
#include <unordered_map>

namespace veltrana::backend {

std::vector<DocumentChange> diffResults(const std::vector<Document> &before, const std::vector<Document> &after)
{
    std::unordered_map<std::string_view, const Document *> old;
    old.reserve(before.size());
    for (const auto &doc : before)
        old.emplace(doc.path.toString(), &doc);
    std::vector<DocumentChange> changes;
    for (const auto &doc : after) {
        auto it = old.find(doc.path.toString());
        if (it == old.end()) {
            changes.push_back({DocumentChange::Type::Added, doc});
            continue;
        }
        if (!(it->second->updateTime == doc.updateTime) || !(it->second->data == doc.data))
            changes.push_back({DocumentChange::Type::Modified, doc});
        // A matched path leaves the index, so what remains was removed; a path listed twice in
        // `after` would come out as Added the second time.
        old.erase(it);
    }
    for (const auto &doc : before)
        if (old.contains(doc.path.toString()))
            changes.push_back({DocumentChange::Type::Removed, doc});
    return changes;
}

} // namespace veltrana::backend
