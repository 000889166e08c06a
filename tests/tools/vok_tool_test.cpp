// The vok executable as a CI job runs it: a child process with the API key in VOK_API_KEY,
// against the local publication service.
#include <signal.h>

#include <QCborArray>
#include <QCborMap>

#include "support/fault_log.h"
#include "support/wait.h"
#include "tools/vok_tool_fixture.h"

namespace vok {
namespace {

using test::Answer;
using test::PublicationTestServer;
using test::ToolRun;

// The steps of a launch with a build script, in the order they first appear. Tests also rely on
// the positions: index 5 is "Uploading missing parts".
const QStringList kPublishedTitles = {
    "Running build task", "Discovering protocol",    "Creating bundle",  "Suggesting bundle",
    "Uploading bundle",   "Uploading missing parts", "Finalizing launch"};

// A value that is not a string becomes an empty QString, so a wrong type shows up as a failed
// comparison and not as an exception.
QString text(const Json& value) {
    return value.is_string() ? jsonString(value) : QString();
}

// The last value of each step, in the order in which the steps first appeared, as the window
// keeps them.
QList<Json> lastStepValues(const QList<Json>& lines) {
    // A later value replaces the earlier one in place and does not move to the end. For example, A
    // running, B running, A completed gives A completed, B running.
    QList<Json> steps;
    for (const Json& line : lines) {
        if (line.value("type", "") != "step")
            continue;
        // Steps have no identifier in the output, so the title tells them apart.
        auto same = std::find_if(steps.begin(), steps.end(), [&line](const Json& step) {
            return step["title"] == line["title"];
        });
        if (same != steps.end())
            *same = line;
        else
            steps.append(line);
    }
    return steps;
}

QStringList titlesOf(const QList<Json>& steps) {
    QStringList titles;
    for (const Json& step : steps)
        titles.append(text(step["title"]));
    return titles;
}

// Hands the key over in VOK_API_KEY and keeps the base fixture's dead bus address, so these
// launches work without a credential store.
class VokToolTest : public test::VokToolFixture {
protected:
    VokToolTest() { setEnvironment(QStringLiteral("VOK_API_KEY"), kApiKey); }

    // Serves as a predicate for waitForLine, which passes in whatever line the child printed. A
    // line that does not parse, or is not an object, counts as no match instead of ending the test
    // with an exception.
    static bool isStep(const QByteArray& line, const char* title, const char* status) {
        try {
            const Json object = Json::parse(line.toStdString());
            return object.value("type", "") == "step" && object.value("title", "") == title &&
                   object.value("status", "") == status;
        } catch (...) {
            return false;
        }
    }
};

TEST_F(VokToolTest, ALaunchBuildsPublishesAndReportsEveryStepAsJson) {
    // The build script is what makes "Running build task" appear as the first step; sites without
    // one start with discovery.
    const QString project = addProject("blog", {{"build", "eleventy"}}, "blog.example");
    m_server.setAcceptedApiKey(kApiKey);

    const ToolRun run = vok({"launch", project, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_TRUE(run.err.isEmpty()) << run.describe();

    const QList<Json> lines = run.json();
    ASSERT_GE(lines.size(), 2);
    // Stops one short of the end: the result object may appear only as the last line.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(lines[i]["type"] == "step" || lines[i]["type"] == "log") << lines[i].dump();
    const Json& result = lines.last();
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["exitCode"], 0);
    EXPECT_EQ(text(result["site"]), "blog.example");
    EXPECT_EQ(text(result["domain"]), "blog.example");
    EXPECT_EQ(text(result["project"]), project);
    EXPECT_FALSE(result.contains("error"));

    // Each step is printed again whenever it changes, so the lines are reduced to final values
    // before the titles and statuses are compared.
    const QList<Json> steps = lastStepValues(lines);
    EXPECT_EQ(titlesOf(steps), kPublishedTitles);
    for (const Json& step : steps) {
        EXPECT_EQ(step["status"], "completed") << step.dump();
        ASSERT_TRUE(step["durationSeconds"].is_number()) << step.dump();
        EXPECT_GE(step["durationSeconds"].get<double>(), 0.0);
    }
    // The upload's figures: all of the parts' bytes sent by the end.
    const Json& upload = steps[5];
    // Index 5 is "Uploading missing parts", going by the order just compared with
    // kPublishedTitles.
    ASSERT_TRUE(upload.contains("progress")) << upload.dump();
    EXPECT_GT(upload["progress"]["bytesTotal"].get<qint64>(), 0);
    EXPECT_EQ(upload["progress"]["bytesSent"], upload["progress"]["bytesTotal"]);
    // Each log line comes once, on a line of its own, after the start of its step.
    for (const Json& step : steps)
        EXPECT_FALSE(step.contains("logs")) << step.dump();
    // Collects every log line of one step, so that comparing the whole list also catches a
    // repeated or misplaced line.
    QStringList discoveryLog;
    for (const Json& line : lines)
        if (line["type"] == "log" && line["title"] == "Discovering protocol")
            discoveryLog.append(text(line["line"]));
    EXPECT_EQ(discoveryLog,
              QStringList({"Discovering protocol from " + service(), "\u2705 Protocols: trenno/0",
                           "\u2705 Base URL: " + m_server.serviceUrl()}));
    // Gives the index of the first line of that type for the discovery step, or lines.size() if
    // there is none. A missing step line would therefore fail the comparison below, since no index
    // is greater than the size.
    const auto firstOf = [&lines](const char* type) {
        return std::find_if(lines.begin(), lines.end(),
                            [type](const Json& line) {
                                // The type is compared first, so the title is looked up only in
                                // step or log lines and not in the result line.
                                return line["type"] == type &&
                                       line["title"] == "Discovering protocol";
                            }) -
               lines.begin();
    };
    EXPECT_LT(firstOf("step"), firstOf("log"));

    // The build ran through the managed runtime, and the service serves the bundle it received.
    EXPECT_TRUE(bunCalls().contains("run build")) << bunCalls().toStdString();
    // Exactly one bundle request is expected, which also makes bundles[0] valid for the checks
    // that follow.
    const auto bundles = m_server.requests(PublicationTestServer::kBundlePath);
    ASSERT_EQ(bundles.size(), 1);
    EXPECT_EQ(bundles[0].text(1), kApiKey);
    // A live bundle is identified by the BLAKE3 hash, in hex, of the bundle bytes, which field 6
    // of the request carries. Equality means that what is served is what was uploaded.
    EXPECT_EQ(m_server.liveBundle("blog.example"),
              QString::fromLatin1(PublicationTestServer::blake3(bundles[0].bytes(6)).toHex()));
    // The sample site is made of two parts; the dry run test adds a third file and gets 3.
    EXPECT_EQ(m_server.storedPartHashes().size(), 2);
    EXPECT_FALSE(run.out.contains(kApiKey.toUtf8()));
}

TEST_F(VokToolTest, OffATerminalEachChangeIsAPlainLine) {
    // The empty script list leaves the project without a build step.
    const QString project = addProject("notes", {}, "notes.example");

    // No folder given: the current one.
    const ToolRun run = vok({"launch"}, {}, project);
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    // The child's output goes to a pipe, so neither escape sequences nor carriage returns for
    // redrawing a line may appear.
    EXPECT_FALSE(run.out.contains('\x1b')) << run.describe();
    EXPECT_FALSE(run.out.contains('\r')) << run.describe();
    const QList<QByteArray> lines = run.outLines();
    // Makes sure that lines[0], lines[1] and the second line from the end exist.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "[running] Discovering protocol");
    EXPECT_EQ(lines[1], "    Discovering protocol from " + service().toUtf8());
    EXPECT_TRUE(lines.contains("[running] Finalizing launch")) << run.describe();
    // Only the start is compared, because the duration in parentheses differs from run to run.
    EXPECT_TRUE(lines[lines.size() - 2].startsWith("[completed] Finalizing launch ("))
        << run.describe();
    EXPECT_EQ(lines.last(), "Launched notes.example: notes.example is live");
    // No build script: no build step.
    EXPECT_FALSE(run.out.contains("Running build task"));
    EXPECT_TRUE(m_server.liveBundle("notes.example").has_value());
}

TEST_F(VokToolTest, ADomainThatRequiresATeamListsTheTeamsUnlessOneIsGiven) {
    const QString project = addProject("shop", {}, "shop.example");
    // The service asks for team-b, the second one offered, so a launch that simply took the first
    // team would not pass.
    m_server.requireTeam("shop.example", "team-b");
    m_server.setTeams({{QStringLiteral("team-a"), QStringLiteral("Alpha")},
                       {QStringLiteral("team-b"), QStringLiteral("Beta")}});

    const ToolRun refused = vok({"launch", project, "--json"});
    // Status 2, as for setup errors: the user has to choose before the launch can go on. A launch
    // that fails in one of its steps ends with 1.
    ASSERT_EQ(refused.exitCode, 2) << refused.describe();
    // Each team is a line with two spaces, the ID, a tab and the name.
    EXPECT_EQ(refused.err, "vok: shop.example requires a team; pass one with --team ID, one of:\n"
                           "  team-a\tAlpha\n"
                           "  team-b\tBeta\n");
    const Json result = refused.json().last();
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["exitCode"], 2);
    EXPECT_EQ(result["success"], false);
    // The JSON result repeats the choice, so a script need not parse the message on standard
    // error.
    ASSERT_EQ(result["teams"].size(), 2u);
    EXPECT_EQ(result["teams"][1]["id"], "team-b");
    EXPECT_EQ(result["teams"][1]["name"], "Beta");
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kFinalizePath), 0);
    EXPECT_FALSE(m_server.liveBundle("shop.example").has_value());

    // Leaves only the requests of the second launch to be counted below.
    m_server.clearRequests();
    const ToolRun launched = vok({"launch", project, "--team", "team-b"});
    ASSERT_EQ(launched.exitCode, 0) << launched.describe();
    EXPECT_TRUE(m_server.liveBundle("shop.example").has_value());
    const auto finalizations = m_server.requests(PublicationTestServer::kFinalizePath);
    ASSERT_EQ(finalizations.size(), 1);
    // Field 2 of the finalize request carries the team, next to the API key in field 1.
    EXPECT_EQ(finalizations[0].text(2), "team-b");
    // Off a terminal, log lines are indented by four spaces below the line of their step.
    EXPECT_TRUE(launched.out.contains("    \u2705 Using team: team-b\n")) << launched.describe();
}

TEST_F(VokToolTest, AFailedBuildEndsTheLaunchWithStatusOne) {
    // This Bun still records its call but ends with 2. vok is expected to end with 1, so the
    // build's own status is not passed on.
    installBun("#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/calls.log\"\nexit 2\n");
    const QString project = addProject("broken", {{"build", "eleventy"}}, "broken.example");

    const ToolRun run = vok({"launch", project, "--json"});
    ASSERT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_EQ(run.err, "vok: launch of broken.example failed: \"Running build task\" failed: "
                       "Build task failed\n");
    const QList<Json> lines = run.json();
    const QList<Json> steps = lastStepValues(lines);
    // One title only: no step after the failed one was started. The ASSERT also guards the use of
    // steps[0].
    ASSERT_EQ(titlesOf(steps), QStringList{"Running build task"});
    EXPECT_EQ(steps[0]["status"], "failed");
    EXPECT_EQ(text(steps[0]["message"]), "Build task failed");
    EXPECT_EQ(lines.last()["success"], false);
    EXPECT_EQ(lines.last()["exitCode"], 1);
    EXPECT_EQ(text(lines.last()["failedStep"]), "Running build task");
    // The build comes before discovery, so a broken build never reaches the service.
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(VokToolTest, AServiceThatRefusesToFinalizeFailsTheLaunch) {
    const QString project = addProject("refused", {}, "refused.example");
    m_server.setAnswer(PublicationTestServer::kFinalizePath, Answer::withStatus(500));

    const ToolRun run = vok({"launch", project});
    ASSERT_EQ(run.exitCode, 1) << run.describe();
    // Standard error gives the bare message, while the step line on standard output puts
    // "Exception: " in front of it. The two texts are separate expectations and change
    // independently.
    EXPECT_EQ(run.err, "vok: launch of refused.example failed: \"Finalizing launch\" failed: "
                       "Request failed: 500\n");
    EXPECT_TRUE(
        run.outLines().contains("[failed] Finalizing launch — Exception: Request failed: 500"))
        << run.describe();
    EXPECT_FALSE(m_server.liveBundle("refused.example").has_value());
}

TEST_F(VokToolTest, ADryRunChangesNothingAndTheHistoryKeepsOnlyLaunches) {
    const QString project = addProject("dry", {}, "dry.example");
    // A third file next to the two of the sample site. It only causes a warning: it is counted in
    // "Up to 3 files" here and sent as one of the 3 parts by the real launch below.
    test::writeFile(project + "/public/.env", "TOKEN=secret");
    m_server.setAcceptedApiKey(kApiKey);

    const ToolRun dry = vok({"launch", project, "--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << dry.describe();
    EXPECT_TRUE(
        dry.outLines().contains("Dry run of dry.example: nothing was changed on " + service()))
        << dry.describe();
    EXPECT_TRUE(dry.out.contains("\".env\" looks like a secret")) << dry.describe();
    EXPECT_TRUE(dry.out.contains("Up to 3 files")) << dry.describe();
    // Only requests that change nothing: discovery and the suggestion.
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kSuggestPath), 1);
    // These three requests would upload data or make the bundle live, so a dry run must not send
    // them.
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kBundlePath), 0);
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kMissingPath), 0);
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kFinalizePath), 0);

    // Asked before any real launch, so an entry here could only come from the dry run.
    const ToolRun empty = vok({"history", project});
    ASSERT_EQ(empty.exitCode, 0) << empty.describe();
    EXPECT_EQ(empty.out, "dry.example (dry.example): no launches yet\n");

    // One launch that succeeds, then one that fails in its last step, give the history an entry of
    // each kind.
    ASSERT_EQ(vok({"launch", project}).exitCode, 0);
    m_server.setAnswer(PublicationTestServer::kFinalizePath, Answer::withStatus(500));
    ASSERT_EQ(vok({"launch", project, "--no-cache"}).exitCode, 1);

    const ToolRun history = vok({"history", project, "--json"});
    ASSERT_EQ(history.exitCode, 0) << history.describe();
    const QList<Json> lines = history.json();
    // Two entries after three runs, since the dry run left none. The newest comes first: index 0
    // is the failed launch, index 1 the one that succeeded before it.
    ASSERT_EQ(lines.size(), 2) << history.describe();
    EXPECT_EQ(lines[0]["success"], false);
    EXPECT_EQ(text(lines[0]["failedStep"]), "Finalizing launch");
    // The history keeps the message with its "Exception: " prefix, as the step line shows it.
    EXPECT_EQ(text(lines[0]["message"]), "Exception: Request failed: 500");
    EXPECT_EQ(lines[1]["success"], true);
    EXPECT_EQ(lines[1]["partsSent"], 3);
    EXPECT_EQ(lines[1]["files"], 3);
    EXPECT_EQ(text(lines[1]["site"]), "dry.example");
    const ToolRun listing = vok({"history", project, "--site", "dry.example"});
    EXPECT_TRUE(listing.out.startsWith("dry.example (dry.example): 2 launches\n"))
        << listing.describe();
    // An unknown site name is a setup error, not an empty history.
    EXPECT_EQ(vok({"history", project, "--site", "other"}).exitCode, 2);
}

TEST_F(VokToolTest, WithoutAKeyNothingIsSent) {
    const QString project = addProject("keyless", {}, "keyless.example");
    // Undoes what the fixture's constructor set; the variable is now absent, which is a different
    // case from the empty one further down.
    m_environment.remove(QStringLiteral("VOK_API_KEY"));

    const ToolRun run = vok({"launch", project, "--json"});
    ASSERT_EQ(run.exitCode, 2) << run.describe();
    // One line; the credential store of this test is unreachable, and the line says so.
    EXPECT_TRUE(run.err.startsWith("vok: no API key for " + service().toUtf8() +
                                   ": set VOK_API_KEY, or store one with \"vok key set " +
                                   service().toUtf8() + "\""))
        << run.describe();
    // Only the start of the message is compared above, because the reason the store gives follows
    // it; this check makes sure that the reason stays on the same line.
    EXPECT_EQ(run.err.count('\n'), 1) << run.describe();
    const QList<Json> lines = run.json();
    // Even when no step has run, --json prints its result object, so a reader of standard output
    // finds the status there.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]["exitCode"], 2);
    EXPECT_TRUE(m_server.requests().isEmpty());

    // A variable that is set but empty is an error of its own: vok neither looks in the credential
    // store nor reports the key as missing.
    setEnvironment(QStringLiteral("VOK_API_KEY"), QString());
    const ToolRun empty = vok({"launch", project});
    EXPECT_EQ(empty.exitCode, 2) << empty.describe();
    EXPECT_EQ(empty.err, "vok: VOK_API_KEY is set but empty\n");
}

TEST_F(VokToolTest, TheKeyIsNeverPrintedEvenWhenTheServiceEchoesIt) {
    const QString project = addProject("echo", {}, "echo.example");
    // The service's text contains the real key, so it reaches the output unless vok masks it.
    const QString warning = QStringLiteral("key %1 expires soon").arg(kApiKey);
    // The maps stand for the service's CBOR answers, with numbers as field names. The warning is
    // in field 3 here and in field 2 of the finalize answer, so the key is echoed in two steps.
    m_server.setAnswer(PublicationTestServer::kSuggestPath,
                       Answer::withMap(QCborMap{
                           {1, true}, {3, QCborArray{warning}}, {5, false}, {6, QCborArray{}}}));
    // False in field 1 refuses the launch although the HTTP request itself succeeds, hence the
    // expected status 1.
    m_server.setAnswer(PublicationTestServer::kFinalizePath,
                       Answer::withMap(QCborMap{{1, false}, {2, QCborArray{warning}}}));

    // Both output forms are run, since the JSON lines and the plain lines have to be masked alike.
    for (const QStringList& arguments :
         {QStringList{"launch", project, "--json"}, QStringList{"launch", project}}) {
        const ToolRun run = vok(arguments);
        EXPECT_EQ(run.exitCode, 1) << run.describe();
        EXPECT_FALSE(run.out.contains(kApiKey.toUtf8())) << run.describe();
        EXPECT_FALSE(run.err.contains(kApiKey.toUtf8())) << run.describe();
        // Shows that the message was printed with only the key replaced. Without this, the checks
        // above would also pass if the warning were dropped altogether.
        EXPECT_TRUE(run.out.contains("key *** expires soon")) << run.describe();
    }
}

TEST_F(VokToolTest, SeveralSitesNeedSiteAndEachSetupErrorHasItsOwnLine) {
    const QString project = m_root.filePath("two-sites");
    // Both sites name the same local service: arg() replaces every %1 in the text. The file is
    // written by hand because addProject makes projects with a single site.
    test::writeFile(project + "/package.json", QStringLiteral(R"({
  "name": "two-sites",
  "vok": {
    "sites": {
      "production": {"domain": "www.example", "service": "%1"},
      "staging": {"domain": "staging.example", "service": "%1"}
    }
  }
})")
                                                   .arg(service())
                                                   .toUtf8());
    test::writeFile(project + "/index.html", "<h1>two</h1>");

    // With two sites and no --site, vok does not pick one; it stops and lists the names.
    ToolRun run = vok({"launch", project});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "vok: " + project.toUtf8() +
                           " has 2 sites; choose one with --site NAME: production, staging\n");
    EXPECT_TRUE(run.out.isEmpty());

    run = vok({"launch", project, "--site", "preview"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "vok: " + project.toUtf8() +
                           " has no site named \"preview\"; its sites: production, staging\n");

    // A valid name clears up the same project: one site goes live and the other is left alone.
    run = vok({"launch", project, "--site", "staging"});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_TRUE(m_server.liveBundle("staging.example").has_value());
    EXPECT_FALSE(m_server.liveBundle("www.example").has_value());

    // The folder exists but is empty, which gives a different message from the path further down
    // that does not exist at all.
    const QString empty = m_root.filePath("not-a-project");
    QDir().mkpath(empty);
    run = vok({"launch", empty});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "vok: package.json not found at " + empty.toUtf8() + "\n");

    const QString siteless = m_root.filePath("siteless");
    // A valid package.json without a "vok" section: the file is read, but there is nothing to
    // launch.
    test::writeFile(siteless + "/package.json", R"({"name": "siteless"})");
    run = vok({"launch", siteless});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "vok: " + siteless.toUtf8() +
                           " has no site to launch: add one under \"vok\".\"sites\" in its "
                           "package.json\n");

    run = vok({"launch", m_root.filePath("nowhere")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "vok: no such folder: " + m_root.filePath("nowhere").toUtf8() + "\n");

    // A misspelt option is refused instead of being ignored, and the message points to the help of
    // the command.
    run = vok({"launch", project, "--tema", "x"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "vok: Unknown option 'tema'. (see \"vok launch --help\")\n");

    // The same folder twice is still one argument too many; repeated folders are not merged.
    run = vok({"launch", project, project});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.startsWith("vok: launch takes one project folder")) << run.describe();
}

TEST_F(VokToolTest, CommandsAndHelp) {
    // Without a command the usage text goes to standard error with status 2. When asked for by
    // --help, below, help goes to standard output with status 0.
    ToolRun run = vok({});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.startsWith("Usage: vok COMMAND")) << run.describe();

    run = vok({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* topic : {"launch [PROJECT_DIR]", "bundle DIR", "key set|request|list",
                              "VOK_API_KEY", "VOK_EXTRA_CA_FILE", "Exit status"})
        EXPECT_TRUE(run.out.contains(topic)) << topic << "\n" << run.describe();

    run = vok({"launch", "--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.startsWith("Usage: vok launch [options] [PROJECT_DIR]\n"))
        << run.describe();
    // 130 is the exit status of a cancelled launch, which the SIGTERM tests below expect.
    for (const char* option : {"--site <NAME>", "--team <ID>", "--json", "130"})
        EXPECT_TRUE(run.out.contains(option)) << option << "\n" << run.describe();

    run = vok({"help", "key"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.startsWith("Usage: vok key [options]")) << run.describe();

    run = vok({"publish"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "vok: unknown command \"publish\" (see \"vok --help\")\n");

    // A key given as an argument is refused, not stored. The message names standard input as the
    // only way in.
    run = vok({"key", "set", "svc.example", "the-key"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "vok: key set takes only a SERVICE: the key comes from standard input\n");

    // Nothing on standard input: nothing to store, and the store is never asked.
    run = vok({"key", "set", "svc.example"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.startsWith("vok: no API key on standard input")) << run.describe();
}

TEST_F(VokToolTest, JsonPrintsEachLogLineOnce) {
    // 30,000 messages from the service: 30,000 log lines, not the whole log again per line.
    const QString project = addProject("chatty", {}, "chatty.example");
    // The argument is a third of the number of messages: 10,000 here stands for the 30,000 counted
    // below.
    m_server.setAnswer(PublicationTestServer::kSuggestPath, Answer::manyMessages(10000), 1);
    const ToolRun run = vok({"launch", project, "--json"});
    // Shows only standard error on failure, as describe() would print all 30,000 lines.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    qsizetype logLines = 0;
    for (const Json& line : run.json()) {
        if (line["type"] == "log" && line["title"] == "Suggesting bundle")
            ++logLines;
        EXPECT_FALSE(line.contains("logs"));
    }
    EXPECT_EQ(logLines, 1 + 30000); // "Server responded: 200" and the messages
    // Allows 200 bytes per message, 6,000,000 in all. Repeating the log so far with every line
    // would print about 30,000 * 30,000 / 2, or 450 million, entries and go far beyond that.
    EXPECT_LT(run.out.size(), 200 * 30000);
}

TEST_F(VokToolTest, SigtermEndsALaunchWithinASecondWhileMessagesPourIn) {
    // A small answer that unpacks to 1.2 million log lines.
    const QString project = addProject("flood", {}, "flood.example");
    m_server.setAnswer(PublicationTestServer::kSuggestPath, Answer::manyMessages(400000), 1);
    // Uses start() and not vok(), which would return only after the child had ended, too late to
    // send a signal.
    const std::unique_ptr<QProcess> process = start({"launch", project, "--json"});
    // Waits until a message of the flood has been printed, so that the signal arrives while vok is
    // busy with them and not before.
    ASSERT_TRUE(waitForLine(*process, [](const QByteArray& line) {
        return line.contains(R"("type":"log")") && line.contains("\"line\":\"\u274C e\"");
    })) << process->readAllStandardError().toStdString();
    // Started just before the signal and read after finish(), so the time covers everything up to
    // the end of the process, including the output still to be read.
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(::kill(pid_t(process->processId()), SIGTERM), 0);
    // The wait is far longer than the one second allowed, so a slow stop is reported as a measured
    // time and not as a killed process.
    const ToolRun run = finish(*process, 30000);
    const qint64 stopping = clock.elapsed();
    test::recordFault("injected service-million-messages");
    // finish() reports -1 for a process that a signal has killed, so 130 also shows that vok
    // handled SIGTERM and ended by itself.
    EXPECT_EQ(run.exitCode, 130) << run.err.toStdString();
    EXPECT_LT(stopping, 1000);
    EXPECT_TRUE(run.err.contains("vok: launch cancelled\n")) << run.err.toStdString();
    const QList<QByteArray> lines = run.outLines();
    ASSERT_FALSE(lines.isEmpty());
    // The result object still comes last: cancelling must not cut off the JSON output or let log
    // lines follow it.
    EXPECT_EQ(Json::parse(lines.last().toStdString())["exitCode"], 130);
}

TEST_F(VokToolTest, SigtermDuringTheUploadCancelsTheLaunchBeforeFinalizing) {
    const QString project = addProject("slow", {}, "slow.example");
    // The service takes the request for the missing parts but holds back its answer, which keeps
    // the launch in the upload step until the signal comes.
    m_server.setAnswer(PublicationTestServer::kMissingPath, Answer::stalled());

    const std::unique_ptr<QProcess> process = start({"launch", project, "--json"});
    // The step is reported as running before its request has to have arrived, so this wait alone
    // is not enough and the next one looks at the service.
    ASSERT_TRUE(waitForLine(*process, [](const QByteArray& line) {
        return isStep(line, "Uploading missing parts", "running");
    })) << process->readAllStandardError().toStdString();
    // A chunk is on the wire, held by the service.
    ASSERT_TRUE(test::waitUntil(
        [&] { return m_server.requestCount(PublicationTestServer::kMissingPath) > 0; }, 10000));

    ASSERT_EQ(::kill(pid_t(process->processId()), SIGTERM), 0);
    const ToolRun run = finish(*process, 30000);
    EXPECT_EQ(run.exitCode, 130) << run.describe();
    // Cancelling in the upload must keep the launch from going on to the request that makes the
    // bundle live.
    EXPECT_EQ(m_server.requestCount(PublicationTestServer::kFinalizePath), 0);
    EXPECT_FALSE(m_server.liveBundle("slow.example").has_value());
    EXPECT_TRUE(run.err.contains("vok: launch cancelled\n")) << run.describe();

    // waitForLine has already taken the earlier lines out of the pipe, and finish() returns only
    // the rest. Joined in this order, they are the child's whole output.
    QList<QByteArray> lines = m_linesSeen;
    lines.append(run.outLines());
    ASSERT_FALSE(lines.isEmpty());
    const Json result = Json::parse(lines.last().toStdString());
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["exitCode"], 130);
    // The interrupted step has to be closed as failed, so that a reader of the JSON lines is not
    // left with a step that is still running.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QByteArray& line) {
        return isStep(line, "Uploading missing parts", "failed");
    })) << run.describe();
    // Lets go of the request that was held back, now that the child has ended and the checks are
    // done.
    m_server.releaseStalled();
}

} // namespace
} // namespace vok
