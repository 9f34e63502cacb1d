/*
 * Tries out a record schema on one small struct: reading from a map, defaults and fallbacks, text
 * form and copying with a change.
 */
#include "app/core/records/tagged_union.h"
#include <gtest/gtest.h>
namespace veltrana {
VELTRANA_ENUM(Kind, alpha, betaGamma)
struct Probe
{
    QString name{};
    std::optional<QString> note{};
    qint64 count = 0;
    Kind kind = Kind::alpha;
    QList<QString> tags{};
    std::optional<QDateTime> at{};
    bool operator==(const Probe &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<Probe>("Probe",
            records::field("name", &Probe::name),
            records::field("note", &Probe::note).secret(),
            records::field("count", &Probe::count).orDefault(3),
            records::field("kind", &Probe::kind).orDefault(Kind::alpha).orFallback(Kind::betaGamma),
            records::field("tags", &Probe::tags),
            records::field("at", &Probe::at));
        return s;
    }
};
TEST(Scratch, Compiles)
{
    // The count 2.7 is cut to 2 and does not take the default 3. The kind "zz" matches no
    // enumerator, so it becomes the fallback betaGamma, not the default alpha.
    backend::Map m{{"name", "x"}, {"count", 2.7}, {"kind", "zz"}, {"tags", backend::Array{"a"}}};
    auto p = records::fromJson<Probe>(m);
    EXPECT_EQ(p.count, 2);
    EXPECT_EQ(p.kind, Kind::betaGamma);
    EXPECT_EQ(records::toString(p), "Probe(name: x, note: null, count: 2, kind: Kind.betaGamma, tags: [a], at: null)");
    // A secret field prints null while empty, as above, and is redacted once it holds a value.
    auto q = records::copyWith(p, records::change(&Probe::note, QString("n")));
    EXPECT_EQ(records::toString(q).contains("<redacted>"), true);
}
}
