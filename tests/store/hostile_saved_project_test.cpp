// A saved project whose package.json was made to crash the app: the store starts, lists the
// others and shows that one as an import error with the usual text.

#include "store/project_provider_fixture.h"

namespace vok {
namespace {

class HostileSavedProjectTest : public test::ProjectProviderFixture {};

TEST_F(HostileSavedProjectTest, ADeeplyNestedPackageJsonIsAnImportErrorAndTheOthersLoad) {
    const QString good = project("good", R"({"name":"good","scripts":{"build":"x"}})");
    const QString deep =
        project("deep", QByteArray(R"({"name":"deep","x":)") + QByteArray(60000, '[') +
                            QByteArray(60000, ']') + R"(,"scripts":{}})");
    const QString huge = project("huge", R"({"name":"huge","version":1e400})");
    save({deep, good, huge});

    const auto store = loadedStore();
    ASSERT_EQ(store->projects().size(), 1);
    EXPECT_EQ(store->projects()[0]->path(), good);
    const auto& errors = store->importErrors();
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0].first, deep);
    EXPECT_TRUE(errors[0].second.startsWith("Invalid JSON format: nesting deeper than 256 levels"))
        << errors[0].second.toStdString();
    EXPECT_EQ(errors[1].first, huge);
    EXPECT_TRUE(errors[1].second.startsWith("Invalid JSON format: number overflow"))
        << errors[1].second.toStdString();
}

} // namespace
} // namespace vok
