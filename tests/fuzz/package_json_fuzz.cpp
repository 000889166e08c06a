// package.json and the saved preferences (project list, API keys): JSON text from files and
// settings that anything may have written.

#include "fuzz_support.h"
#include "models/project.h"
#include "services/preferences_service.h"
#include "util/json_utils.h"

using namespace vok;

namespace {

// The deepest nesting of arrays and objects, counted on the decoded value.
int depthOf(const Json& value) {
    // A scalar counts 0, `[]` counts 1 and `{"a":[1]}` counts 2: each container adds one level to
    // its deepest element.
    int deepest = 0;
    if (value.is_structured())
        for (const Json& element : value)
            deepest = std::max(deepest, depthOf(element));
    return deepest + (value.is_structured() ? 1 : 0);
}

void checkPackageJson(QByteArrayView text) {
    Json object;
    if (!fuzz::raisesOnlyAppErrors([&] { object = decodeJson(text.toByteArray()); }))
        return;
    VOK_FUZZ_CHECK(object.is_object(), "a package.json that is not an object was accepted");
    VOK_FUZZ_CHECK(depthOf(object) <= kMaxJsonDepth, "nesting beyond the limit was accepted");

    // What the app writes back reads as the same value, and its indentation stays bounded.
    QByteArray written;
    // An Error while encoding ends the checks here, the project check included.
    if (!fuzz::raisesOnlyAppErrors([&] { written = encodeJson(object); }))
        return;
    // Not wrapped in raisesOnlyAppErrors: text the app wrote itself must decode, so even an Error
    // escapes and stops the run.
    VOK_FUZZ_CHECK(decodeJson(written) == object, "package.json does not survive a rewrite");
    // The 16 leaves room for tiny inputs: `{}` may grow to 18 * (2 * kMaxJsonDepth + 2) bytes.
    VOK_FUZZ_CHECK(written.size() <= (text.size() + 16) * (2 * kMaxJsonDepth + 2),
                   "the rewrite grew beyond its indentation bound");
    VOK_FUZZ_CHECK(decodeJson(encodeCompactJson(object)) == object, "compact text differs");

    // The result is ignored because a valid object may still be refused as a project. A failed
    // check inside aborts instead of throwing, so the catch cannot swallow it.
    fuzz::raisesOnlyAppErrors([&] {
        const ProjectPtr project =
            Project::fromPackageJson(QStringLiteral("/p"), object, QStringLiteral("d.example"));
        VOK_FUZZ_CHECK(project != nullptr, "no project");
        for (const SitePtr& site : project->sites())
            VOK_FUZZ_CHECK(site != nullptr, "a null site");
    });
}

void checkSavedPreferences(QByteArrayView text) {
    const QByteArray bytes = text.toByteArray();
    // Called unwrapped: refusal has to come as an empty result, and any exception, Error included,
    // is a finding.
    if (const auto projects = PreferencesService::decodeProjectList(bytes)) {
        // Saved again, the list reads back the same.
        Json entries = Json::array();
        for (const ProjectPtr& project : *projects)
            entries.push_back(project->toJson());
        const auto again = PreferencesService::decodeProjectList(encodeCompactJson(entries));
        VOK_FUZZ_CHECK(again && again->size() == projects->size(), "saved list round trip");
        // The size check above keeps index i valid in both lists; entries must also keep their
        // order.
        for (qsizetype i = 0; i < projects->size(); ++i)
            VOK_FUZZ_CHECK((*again)[i]->path() == (*projects)[i]->path() &&
                               (*again)[i]->name() == (*projects)[i]->name(),
                           "saved entry round trip");
    }
    if (const auto keys = PreferencesService::decodeApiKeys(bytes)) {
        Json object = Json::object();
        // Assignment by service lets a repeated service overwrite the earlier key, so only
        // readability is checked below, not the count.
        for (const ApiKey& key : *keys)
            object[key.service.toStdString()] = key.key.toStdString();
        const auto again = PreferencesService::decodeApiKeys(encodeCompactJson(object));
        VOK_FUZZ_CHECK(again.has_value(), "stored keys cannot be read back");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView text = fuzz::bytesOf(data, size);
    checkPackageJson(text);
    // Runs even when the text was refused as package.json: an array is no package object but can
    // be a project list.
    checkSavedPreferences(text);
    return 0;
}
