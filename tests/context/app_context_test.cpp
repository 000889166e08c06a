/*
 * Checks which platform facilities a context has and when it builds its services on them. One test
 * looks at the context of the command-line tool. The other starts from an empty registry, puts
 * in-memory and fake facilities in place and only then calls the services, an order that matters
 * because they are made on first use.
 */
#include <memory>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "context/tool_context.h"
#include "platform/settings_key_value_preferences.h"
#include "support/coro.h"
#include "support/fake_directory_picker.h"
#include "support/memory_credential_store.h"

namespace vok {
namespace {

using test::run;

TEST(AppContext, VokHasTheFacilitiesThatNeedNoWindow) {
    const auto context = makeToolContext();
    const PlatformRegistry& platform = context->platform();
    EXPECT_EQ(platform.registrationOrder(),
              QStringList({"folder bookmarks", "standard directories", "key-value preferences"}));
    // The store is present though the order above does not list it, so that list is no full
    // account of the facilities.
    EXPECT_TRUE(platform.credentialStore());
    EXPECT_FALSE(platform.directoryPicker());
    EXPECT_FALSE(platform.urlOpener());
    EXPECT_FALSE(platform.windowManager());
    EXPECT_FALSE(platform.clipboard());
}

TEST(AppContext, ServicesAreMadeOnFirstUseOnTheFacilitiesGivenBefore) {
    QTemporaryDir folder;
    AppContext context{PlatformRegistry()};
    // Put in place after the context was made, before anything used it: what a test of the
    // window does before the event loop starts the app.
    auto credentials = std::make_shared<test::MemoryCredentialStore>();
    // With nullopt the picker yields no folder, which the import below has to report as
    // noDirectorySelected.
    auto picker = std::make_shared<test::FakeDirectoryPicker>(std::nullopt);
    context.platform().setCredentialStore(credentials);
    context.platform().registerKeyValuePreferences(
        std::make_shared<SettingsKeyValuePreferences>(folder.filePath("prefs.ini")));
    context.platform().registerDirectoryPicker(picker);

    run(context.preferences().setApiKey("svc.example", "k"));
    EXPECT_EQ(credentials->items["api_keys"], QString(R"({"svc.example":"k"})"));
    EXPECT_EQ(&context.preferences(), &context.preferences());

    const Result<ProjectPtr> imported = run(context.makeProjectService()->importProject());
    EXPECT_EQ(imported.code(), FailureCode::noDirectorySelected);
    // One recorded call shows that the import did ask the picker registered above.
    EXPECT_EQ(picker->initialDirectories().size(), 1);
    EXPECT_EQ(context.binaries(), context.binaries());
}

} // namespace
} // namespace vok
