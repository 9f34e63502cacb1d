#pragma once

// The conformance suite every DocumentStore passes. An engine's test file instantiates
// it with a factory:
//   INSTANTIATE_TEST_SUITE_P(Sqlite, DocumentStoreConformance,
//                            ::testing::Values(StoreFactory{"sqlite", [] { ... }}));

#include "backend/engine/document_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace veltrana::backend::test {

struct StoreFactory
{
    std::string name;
    std::function<std::unique_ptr<DocumentStore>()> make;
    // Why the engine cannot be tested here (the suite is then skipped); empty when it can.
    std::function<std::string()> unavailable = {};
};

inline std::ostream &operator<<(std::ostream &os, const StoreFactory &f)
{
    return os << f.name;
}

class DocumentStoreConformance : public ::testing::TestWithParam<StoreFactory>
{
protected:
    void SetUp() override
    {
        if (GetParam().unavailable) {
            if (const std::string why = GetParam().unavailable(); !why.empty())
                GTEST_SKIP() << why;
        }
        store = GetParam().make();
    }
    std::unique_ptr<DocumentStore> store;
    CallerContext caller = CallerContext::system();
};

// Delivers every queued listener result.
void drainEvents();

// The queries the application makes, each of which an index must serve.
std::vector<Query> applicationQueries();

// Opens a store on one place kept by the caller (a file, a database schema), totalling the
// collections named.
using TotallingStoreOpener = std::function<std::unique_ptr<DocumentStore>(const std::vector<std::string> &totalled)>;
// Checks, through `open`, that what a totalled collection takes is right in a store written
// before it was totalled, after a collection stops being totalled and written meanwhile, and
// once it is totalled again.
void checkTotalsOfAStoreWrittenWithoutThem(const TotallingStoreOpener &open);

} // namespace veltrana::backend::test
