// The four forms on the real store and services: package.json on temporary folders, the
// preferences with the in-memory credential store, and the local publication service for key
// requests and key management pages.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>

#include "services/web_publication_service.h"
#include "support/memory_clipboard.h"
#include "support/publication_test_server.h"
#include "ui/controls/card.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/material_button.h"
#include "ui/controls/reorderable_list.h"
#include "ui/controls/text_field.h"
#include "ui/forms/approval_dialog.h"
#include "ui/forms/empty_list_box.h"
#include "ui/forms/launch_target_form.h"
#include "ui/forms/message_band.h"
#include "ui/forms/project_config_form.h"
#include "ui/forms/project_creation_form.h"
#include "ui/forms/settings_form.h"
#include "window_fixture.h"

namespace vok {
namespace {

using test::click;
using test::readFile;
using test::run;
using test::waitUntil;

// Drives the forms with simulated clicks and keys, then checks what reached the project files, the
// stored keys, the snack bar, the clipboard and the opened addresses. A test typically prepares
// folders and keys, calls openWindow, has the store show a form or reaches it by a click, and
// works on the form that shownForm gives. Widgets are found by object name, so renaming one in a
// form breaks the tests that use it. Saving, importing and asking a service finish later, so a
// test waits for the store, the form or the snack bar to change before it reads the result. The
// key request tests at the end build on the same helpers and add a local service.
class FormsTest : public test::WindowFixture {
protected:
    // The base comes first because m_context is used right after it. The publication cache is
    // cleared through a static call: it does not belong to one test's objects, so what one test
    // cached could otherwise answer for a service in the next.
    void SetUp() override {
        WindowFixture::SetUp();
        m_context->platform().setClipboard(m_clipboard);
        WebPublicationService::clearCache();
    }

    // Looks once, at any depth under the window, without waiting. Null means that no such form
    // exists at that moment, which tests use to prove that a closed form is really gone and not
    // just hidden.
    template <typename Form> Form* form() const { return m_app->findChild<Form*>(); }
    void leaveSettingsThatAskForAKey(const char* button);

    // Opens the creation form, chooses the test's folder through the picker, types name and
    // presses Create; gives the form.
    ProjectCreationForm* createThroughForm(const QString& name) {
        store().showCreationForm();
        auto* creation = shownForm<ProjectCreationForm>();
        EXPECT_NE(creation, nullptr);
        if (!creation)
            return nullptr;
        // The answer has to be in place before the click that asks the picker for a folder.
        m_picker->setAnswer(m_dir.path());
        click(creation->findChild<QWidget*>("chooseFolderButton"));
        // The chosen folder reaches the field after the click has returned. Pressing Create before
        // that would check the folder that was there earlier, or none at all.
        EXPECT_TRUE(waitUntil(
            [&] { return field(creation, "parentDirectoryField")->text() == m_dir.path(); }));
        type(field(creation, "nameField"), name);
        // The form is given back right after Create is pressed, before the outcome is known.
        // Callers wait for the result themselves, and should use the pointer further only where
        // the form is expected to stay open, since a successful creation closes it.
        click(creation->findChild<QWidget*>("createProjectButton"));
        return creation;
    }

    // A missing field is reported by name, but the test is not stopped here, as a function that
    // returns a value cannot use ASSERT. Callers that go straight on to the result therefore rely
    // on the field being there.
    static TextField* field(QWidget* scope, const QString& name) {
        auto* found = scope->findChild<TextField*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // Gives the cards in their order on screen as a snapshot. After a card is added, moved or
    // removed, call this again, because the earlier list does not follow the change. A form
    // without a list of that name gives an empty result.
    static QList<QWidget*> cards(QWidget* form, const QString& name) {
        QList<QWidget*> found;
        auto* list = form->findChild<ReorderableList*>(name);
        for (int i = 0; list && i < list->count(); ++i)
            found.append(list->itemAt(i));
        return found;
    }
    // Replaces the whole content: everything is selected, so the first typed character overwrites
    // it. An empty text would send no key at all and leave the old content in place, so Backspace
    // deletes the selection instead.
    static void type(TextField* target, const QString& text) {
        target->lineEdit()->setFocus();
        target->lineEdit()->selectAll();
        if (text.isEmpty())
            QTest::keyClick(target->lineEdit(), Qt::Key_Backspace);
        else
            QTest::keyClicks(target->lineEdit(), text);
    }
    static void pressEnter(TextField* target) {
        QTest::keyClick(target->lineEdit(), Qt::Key_Return);
    }
    // Reads from the disk and not from the store, so a check sees what was really saved. Call it
    // after the wait for the save, or it gives the content from before.
    static Json fileOf(const QString& folder) {
        return decodeJson(readFile(folder + QStringLiteral("/package.json")));
    }
    // Dialogs are windows of their own, so the search goes through the application's top-level
    // widgets. Hidden ones are skipped: null means that no such dialog is on screen, even if one
    // still exists and waits to be deleted.
    QWidget* dialogNamed(const QString& name) const {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == name && widget->isVisible())
                return widget;
        return nullptr;
    }

    // Shared with the platform, so the test can still read the text and count the writes after
    // handing the clipboard over in SetUp.
    std::shared_ptr<test::MemoryClipboard> m_clipboard = std::make_shared<test::MemoryClipboard>();
};

// ---------------------------------------------------------------------------------------------
// Configuration

TEST_F(FormsTest, ConfigurationOfAPlainFileSavesEmptyScriptsAndNoVok) {
    // The file has neither scripts nor vok, so whatever the save adds shows up in the final
    // comparison.
    const QString site = project("site", R"({"name":"site","version":"1.0.0"})");
    openWindow({site});
    store().showProjectConfiguration(store().projects()[0]);
    auto* config = shownForm<ProjectConfigForm>();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->findChild<QWidget*>("formHeader")->findChild<QLabel*>("formTitle")->text(),
              "Configure site");
    const auto boxes = config->findChildren<EmptyListBox*>();
    // Two boxes, one for the tasks and one for the sites, told apart by their order among the
    // form's children: 0 is for the tasks, 1 for the sites.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0]->isVisible());
    EXPECT_EQ(boxes[0]->text(), "No tasks yet. Click + to add one.");
    EXPECT_EQ(boxes[1]->text(), "No sites yet. Click + to add one.");
    EXPECT_TRUE(field(config, "directoryField")->text().isEmpty());

    // A site added and left empty is not written.
    click(config->findChild<QWidget*>("sitesHeader")->findChild<QWidget*>("addButton"));
    ASSERT_EQ(cards(config, "siteCards").size(), 1);
    // A new site starts with the default service filled in, so its card is not blank in every
    // field. It still counts as empty when the form is saved.
    EXPECT_EQ(field(cards(config, "siteCards")[0], "serviceField")->text(),
              "https://default.example");
    click(config->findChild<QWidget*>("saveButton"));
    // Checked before the event loop runs again: once the wait below starts, the save may finish
    // and the loading state with it.
    EXPECT_TRUE(config->isLoading());
    // The store lets go of the project when the save has succeeded. From here on the form is
    // closing, so config is not used any more.
    ASSERT_TRUE(waitUntil([&] { return !store().configuringProject(); }));
    // The save adds an empty scripts object even without tasks, but no vok, and keeps name and
    // version in their order.
    EXPECT_EQ(encodeCompactJson(fileOf(site)), R"({"name":"site","version":"1.0.0","scripts":{}})");
}

TEST_F(FormsTest, ConfigurationEditsTasksDirectoryAndSites) {
    // The private entry after vok is there to show that a save leaves unknown entries and their
    // order alone.
    const QString site = project("site", R"({"name":"site","scripts":{"build":"A","dev":"D"},
        "vok":{"directory":"_site","sites":{"prod":{"domain":"p.example"}}},"private":true})");
    openWindow({site});
    store().showProjectConfiguration(store().projects()[0]);
    auto* config = shownForm<ProjectConfigForm>();
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(cards(config, "taskCards").size(), 2);
    // Cards follow the order of the file: 0 is build, 1 is dev.
    EXPECT_EQ(field(cards(config, "taskCards")[1], "commandField")->text(), "D");
    EXPECT_EQ(field(config, "directoryField")->text(), "_site");
    // A site without a service shows the default one.
    ASSERT_EQ(cards(config, "siteCards").size(), 1);
    EXPECT_EQ(field(cards(config, "siteCards")[0], "serviceField")->text(),
              "https://default.example");

    // A second "build" wins over the first but keeps its place; the dev task moves first.
    click(config->findChild<QWidget*>("tasksHeader")->findChild<QWidget*>("addButton"));
    ASSERT_EQ(cards(config, "taskCards").size(), 3);
    type(field(cards(config, "taskCards")[2], "nameField"), "build");
    type(field(cards(config, "taskCards")[2], "commandField"), "B");
    // Alt+Down in a field moves its card one place down. The order build (A), dev (D), build (B)
    // becomes dev, build (A), build (B), so both build cards now come after dev.
    QTest::keyClick(field(cards(config, "taskCards")[0], "nameField")->lineEdit(), Qt::Key_Down,
                    Qt::AltModifier);
    EXPECT_EQ(config->taskEntries()[0].name, "dev");
    EXPECT_EQ(field(cards(config, "taskCards")[0], "nameField")->text(), "dev");
    // The spaces around the word are typed on purpose: the file compared below has "public"
    // without them.
    type(field(config, "directoryField"), "  public ");

    pressEnter(field(config, "directoryField"));
    ASSERT_TRUE(waitUntil([&] { return !store().configuringProject(); }));
    // The two build cards merge into one script, in the place of the first with the command of the
    // second: "build":"B". The default service that the prod card merely showed is now written
    // out, and private still follows vok.
    EXPECT_EQ(
        encodeCompactJson(fileOf(site)),
        R"({"name":"site","scripts":{"dev":"D","build":"B"},"vok":{"directory":"public","sites":{"prod":{"domain":"p.example","service":"https://default.example"}}},"private":true})");
    // The tile lists the tasks in their new order.
    const ProjectPtr saved = store().projects()[0];
    // Three cards were on the form, but the saved project has two tasks, since both build entries
    // became one.
    ASSERT_EQ(saved->tasks().size(), 2);
    EXPECT_EQ(saved->tasks()[0]->name(), "dev");
    EXPECT_TRUE(waitUntil([&] { return row(site, "taskRow:dev") != nullptr; }));
}

TEST_F(FormsTest, ConfigurationWithoutDirectoryOrSitesRemovesVok) {
    // The file starts with a directory and a site, so both have to be taken away before the whole
    // vok object can go.
    const QString site = project("site", R"({"name":"site","scripts":{},
        "vok":{"directory":"_site","sites":{"prod":{"domain":"p.example","service":"h.example"}}}})");
    openWindow({site});
    store().showProjectConfiguration(store().projects()[0]);
    auto* config = shownForm<ProjectConfigForm>();
    ASSERT_NE(config, nullptr);
    type(field(config, "directoryField"), "");
    click(cards(config, "siteCards")[0]->findChild<QWidget*>("removeButton"));
    EXPECT_TRUE(cards(config, "siteCards").isEmpty());
    click(config->findChild<QWidget*>("saveButton"));
    ASSERT_TRUE(waitUntil([&] { return !store().configuringProject(); }));
    EXPECT_EQ(encodeCompactJson(fileOf(site)), R"({"name":"site","scripts":{}})");
}

TEST_F(FormsTest, ConfigurationKeysMoveAlongAndTheHostingProviderOpensOnTheWeb) {
    // The three services cover a bare host, a full address with its own scheme and path, and an
    // empty text, which the browse buttons below treat differently.
    const QString site = project("site", R"({"name":"site","vok":{"sites":{
        "a":{"domain":"a.example","service":"host.example"},
        "b":{"domain":"b.example","service":"http://plain.example/x"},
        "c":{"domain":"c.example","service":""}}}})");
    openWindow({site});
    store().showProjectConfiguration(store().projects()[0]);
    auto* config = shownForm<ProjectConfigForm>();
    ASSERT_NE(config, nullptr);
    const QList<QWidget*> siteCards = cards(config, "siteCards");
    ASSERT_EQ(siteCards.size(), 3);

    // Enter in a name or a domain moves on to the next field.
    pressEnter(field(siteCards[0], "nameField"));
    EXPECT_TRUE(field(siteCards[0], "domainField")->lineEdit()->hasFocus());
    pressEnter(field(siteCards[0], "domainField"));
    EXPECT_TRUE(field(siteCards[0], "serviceField")->lineEdit()->hasFocus());
    // Two presses of Enter have not closed the form. In these fields Enter moves the focus, while
    // in the directory field it saves, as the test of the edits shows.
    EXPECT_TRUE(config->isVisible());

    click(siteCards[0]->findChild<QWidget*>("browseButton"));
    click(siteCards[1]->findChild<QWidget*>("browseButton"));
    EXPECT_EQ(m_opener->opened(),
              (QList<QUrl>{QUrl("https://host.example"), QUrl("http://plain.example/x")}));
    // With an empty service there is no address to open, so the button is disabled and no click is
    // tried on it.
    EXPECT_FALSE(siteCards[2]->findChild<QWidget*>("browseButton")->isEnabled());
}

TEST_F(FormsTest, AConfigurationThatCannotBeReadOffersCancelOnly) {
    const QString site = project("site", R"({"name":"site","scripts":{"build":"b"}})");
    openWindow({site});
    // Here sites is an array where the form needs an object. The file is broken after the window
    // has opened, so the project is already listed from good content and the form meets the bad
    // file when it reads it again.
    const QByteArray broken = R"({"name":"site","scripts":{"build":"b"},"vok":{"sites":[]}})";
    test::writeFile(site + "/package.json", broken);
    store().showProjectConfiguration(store().projects()[0]);
    auto* config = shownForm<ProjectConfigForm>();
    ASSERT_NE(config, nullptr);
    auto* band = config->findChild<MessageBand*>("errorBand");
    ASSERT_TRUE(band->isVisible());
    EXPECT_FALSE(band->message().isEmpty());
    // Nothing that could never be saved is offered: no field, no add or remove button, no Save.
    EXPECT_FALSE(config->findChild<MaterialButton*>("saveButton")->isVisible());
    // Goes through every widget and not through a list of known names, so a field added to the
    // form later is checked as well. Both the text field and the line edit inside it count as
    // editing.
    for (QWidget* widget : config->findChildren<QWidget*>()) {
        const bool editing = qobject_cast<TextField*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             widget->objectName() == "addButton" ||
                             widget->objectName() == "removeButton";
        EXPECT_FALSE(editing && widget->isVisible()) << widget->objectName().toStdString();
    }
    EXPECT_TRUE(config->findChild<QWidget*>("cancelButton")->isVisible());
    click(config->findChild<QWidget*>("cancelButton"));
    EXPECT_FALSE(store().configuringProject());
    // Compared byte for byte: opening and cancelling the form must not rewrite the file, not even
    // to format it.
    EXPECT_EQ(readFile(site + "/package.json"), broken);
}

TEST_F(FormsTest, ASaveThatFailsKeepsTheEntriesAndSaysWhy) {
    const QString site = project("site", R"({"name":"site","scripts":{"build":"b"}})");
    openWindow({site});
    store().showProjectConfiguration(store().projects()[0]);
    auto* config = shownForm<ProjectConfigForm>();
    ASSERT_NE(config, nullptr);
    type(field(cards(config, "taskCards")[0], "commandField"), "changed");
    // With the file gone, the save has nothing to read or merge into and fails, though the form
    // was filled from good content.
    QFile::remove(site + "/package.json");
    click(config->findChild<QWidget*>("saveButton"));
    // Waits on the form and not on the store: after a failure the store keeps the project in
    // configuration, so the wait used for successful saves would run out.
    ASSERT_TRUE(waitUntil([&] { return !config->isLoading(); }));
    auto* band = config->findChild<MessageBand*>("errorBand");
    EXPECT_TRUE(band->isVisible());
    EXPECT_TRUE(band->message().contains("package.json")) << band->message().toStdString();
    EXPECT_EQ(field(cards(config, "taskCards")[0], "commandField")->text(), "changed");
    // Save is enabled again and the typed command is still there, so the user can put the file
    // back and try once more.
    EXPECT_TRUE(config->findChild<MaterialButton*>("saveButton")->isEnabled());
    EXPECT_TRUE(store().configuringProject());
}

// ---------------------------------------------------------------------------------------------
// Creation

TEST_F(FormsTest, CreationChecksTheNameAndTheFolderOnlyWhenAsked) {
    openWindow();
    store().showCreationForm();
    auto* creation = shownForm<ProjectCreationForm>();
    ASSERT_NE(creation, nullptr);
    // No folder remembered and no Documents folder: nothing offered.
    EXPECT_TRUE(field(creation, "parentDirectoryField")->text().isEmpty());
    // The folder field cannot be typed into; its value comes from the picker or from the folder
    // the form offers.
    EXPECT_TRUE(field(creation, "parentDirectoryField")->lineEdit()->isReadOnly());

    // "My Site" has capitals and a space, which the name rule refuses. No error shows while
    // typing; it appears when Create is pressed.
    type(field(creation, "nameField"), "My Site");
    EXPECT_TRUE(field(creation, "nameField")->errorText().isEmpty());
    click(creation->findChild<QWidget*>("createProjectButton"));
    // Both errors show after one press. The check does not stop at the first field that is wrong.
    EXPECT_EQ(field(creation, "nameField")->errorText(),
              "Use lowercase letters, numbers, hyphens, and underscores only");
    EXPECT_EQ(field(creation, "parentDirectoryField")->errorText(),
              "Please select a parent directory");

    type(field(creation, "nameField"), "");
    // Enter in the name field does the same as Create. The emptied name gets its own message, not
    // the one about the letters allowed.
    pressEnter(field(creation, "nameField"));
    EXPECT_EQ(field(creation, "nameField")->errorText(), "Please enter a project name");
    EXPECT_TRUE(store().projects().isEmpty());
    // The name field has the focus when the form opens.
    store().hideCreationForm();
    store().showCreationForm();
    // Showing the form again makes a new one, so the pointer is fetched again and the old one is
    // not used.
    creation = shownForm<ProjectCreationForm>();
    ASSERT_NE(creation, nullptr);
    EXPECT_TRUE(field(creation, "nameField")->lineEdit()->hasFocus());
    EXPECT_TRUE(store().creationFormShown());
}

TEST_F(FormsTest, CreationRemembersTheChosenFolderAndCreatesOnEnter) {
    const QString parent = m_dir.filePath("parent");
    QDir().mkpath(parent);
    // Made before the window opens, so there is a Documents folder to offer. The test before this
    // one expects an empty field because there is none.
    QDir().mkpath(test::testHome() + "/Documents");
    openWindow();
    store().showCreationForm();
    auto* creation = shownForm<ProjectCreationForm>();
    ASSERT_NE(creation, nullptr);
    // Without a remembered folder, the Documents folder of the home folder.
    EXPECT_TRUE(waitUntil([&] {
        return field(creation, "parentDirectoryField")->text() == test::testHome() + "/Documents";
    }));

    // A cancelled picker changes nothing.
    m_picker->setAnswer(std::nullopt);
    // With no answer set, the picker behaves as if the user had cancelled it.
    click(creation->findChild<QWidget*>("chooseFolderButton"));
    // A cancelled picker gives no sign to wait for, so the event loop runs for a moment to let a
    // wrong change show up.
    test::spin(50);
    EXPECT_EQ(field(creation, "parentDirectoryField")->text(), test::testHome() + "/Documents");
    m_picker->setAnswer(parent);
    click(creation->findChild<QWidget*>("chooseFolderButton"));
    ASSERT_TRUE(
        waitUntil([&] { return field(creation, "parentDirectoryField")->text() == parent; }));

    // Closed and opened again, it offers the chosen folder.
    click(creation->findChild<QWidget*>("cancelButton"));
    EXPECT_FALSE(store().creationFormShown());
    store().showCreationForm();
    // The closed form may linger until it is deleted, and findChild could still return it.
    // Comparing with the old pointer makes sure that the new form is the one that offers the
    // folder.
    ASSERT_TRUE(waitUntil([&] {
        auto* again = form<ProjectCreationForm>();
        return again && again != creation && again->isVisible() &&
               again->parentDirectoryField()->text() == parent;
    }));
    creation = form<ProjectCreationForm>();

    // The name of the card ends in the type's text, 11ty, while the code calls the same type
    // eleventy.
    click(creation->findChild<QWidget*>("typeCard:11ty"));
    EXPECT_EQ(creation->selectedType(), ProjectType::eleventy);
    EXPECT_TRUE(creation->findChild<QWidget*>("typeCard:11ty")
                    ->findChild<QRadioButton*>("typeRadio")
                    ->isChecked());
    // A leading hyphen, an underscore and a digit are all accepted, in contrast to "My Site"
    // above.
    type(field(creation, "nameField"), "-new_site2");
    pressEnter(field(creation, "nameField"));
    ASSERT_TRUE(waitUntil(
        [&] {
            // The empty check comes first because the last condition reads the first project. A
            // project can be listed while its import still runs, so the importing paths must be
            // empty too before the file is read.
            return !store().projects().isEmpty() && store().importingPaths().isEmpty() &&
                   store().projects()[0]->path() == parent + "/-new_site2";
        },
        10000));
    EXPECT_FALSE(store().creationFormShown());
    // No directory was entered in this test: _site comes with the chosen type.
    EXPECT_EQ(fileOf(parent + "/-new_site2").at("vok").at("directory"), "_site");
}

TEST_F(FormsTest, CreationOfAFolderThatIsListedKeepsTheFormAndSaysWhy) {
    // createThroughForm picks the test's own folder as the parent, so the name "site" leads to
    // this same folder, which is already listed.
    const QString site = project("site", R"({"name":"site"})");
    openWindow({site});
    ProjectCreationForm* creation = createThroughForm("site");
    ASSERT_NE(creation, nullptr);
    // Gives a wrong import or a closing form time to appear before the checks that nothing
    // changed.
    test::spin(100);
    EXPECT_TRUE(store().creationFormShown());
    // The same pointer shows that the form was kept and not replaced by a fresh one without the
    // entries.
    EXPECT_EQ(form<ProjectCreationForm>(), creation);
    EXPECT_EQ(field(creation, "nameField")->errorText(),
              QDir(m_dir.path()).filePath("site") + " is already in the project list");
    EXPECT_EQ(store().projects().size(), 1);
}

TEST_F(FormsTest, ANewProjectIsScrolledToAndSelectedWhereverTheListWasScrolled) {
    QStringList listed;
    // Twelve projects with two tasks each make the list taller than the window, so that there is
    // something to scroll.
    for (int i = 0; i < 12; ++i)
        listed.append(project(QStringLiteral("site%1").arg(i),
                              R"({"name":"site","scripts":{"build":"b","serve":"s"}})"));
    openWindow(listed);
    auto* scroll = m_app->findChild<QScrollArea*>("projectScroll");
    // The scroll range is zero until the tiles are laid out. Setting the position earlier would
    // leave the list at the top and the test would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());

    ProjectCreationForm* creation = createThroughForm("fresh");
    ASSERT_NE(creation, nullptr);
    const QString path = QDir(m_dir.path()).filePath("fresh");
    // The import can end before the tile is drawn, so both are awaited; the tile is used without a
    // check further down.
    ASSERT_TRUE(waitUntil(
        [&] { return store().importingPaths().isEmpty() && leftPane()->tile(path); }, 10000));
    // A new project goes to the front of the list. The list was scrolled to its end, so the new
    // tile starts out of view.
    const ProjectPtr created = store().projects()[0];
    ASSERT_EQ(created->path(), path);
    ASSERT_FALSE(created->tasks().isEmpty());
    EXPECT_EQ(store().selectedTask(), created->tasks()[0]);
    ListRow* selected = leftPane()->tile(path)->selectedRow();
    ASSERT_NE(selected, nullptr);
    // Translates the row into the coordinates of the visible area and asks for the whole
    // rectangle. A row that is cut off at an edge does not count as in view.
    const auto inView = [&](QWidget* row) {
        const QRect inViewport(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size());
        return scroll->viewport()->rect().contains(inViewport);
    };
    ASSERT_TRUE(waitUntil([&] { return inView(selected); }));

    // A row selected from elsewhere (a notification, a launch) is scrolled to as well.
    scroll->verticalScrollBar()->setValue(0);
    // The last folder is site11. Its second task, serve, is selected through the store without a
    // click, so the scrolling has to follow from the selection itself.
    const QString last = listed.last();
    store().selectTask(store().findProject(last)->tasks()[1]);
    ListRow* lastRow = leftPane()->tile(last)->selectedRow();
    ASSERT_NE(lastRow, nullptr);
    EXPECT_TRUE(waitUntil([&] { return inView(lastRow); }))
        << "row at " << lastRow->mapTo(scroll->viewport(), QPoint(0, 0)).y() << " in a viewport of "
        << scroll->viewport()->height();
}

// ---------------------------------------------------------------------------------------------
// Launch target

TEST_F(FormsTest, ALaunchTargetIsNamedAfterTheTrimmedDomainAndLaunches) {
    // The server lives in the test body and is destroyed when the body ends, before the fixture is
    // torn down. That is why the window is deleted by hand at the end.
    test::PublicationTestServer server;
    const QString service = server.serviceUrl().mid(8);
    // Without a stored key the launch would stop and open the settings.
    setApiKey(service, "key");
    const QString site = project("site", R"({"name":"site","scripts":{}})");
    test::writeFile(site + "/index.html", "<h1>hi</h1>");
    openWindow({site});
    click(row(site, "launchRow"));
    auto* target = shownForm<LaunchTargetForm>();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->findChild<QLabel*>("introText")->text(), "Put site on the World Wide Web");
    EXPECT_EQ(field(target, "hostingProviderField")->text(), "default.example");
    EXPECT_TRUE(target->findChild<QWidget*>("browseButton")->isEnabled());

    type(field(target, "hostingProviderField"), "");
    EXPECT_FALSE(target->findChild<QWidget*>("browseButton")->isEnabled());
    // Pressed with both fields empty: each gets its own message, and nothing is written to the
    // file.
    click(target->findChild<QWidget*>("launchButton"));
    EXPECT_EQ(field(target, "hostingProviderField")->errorText(),
              "Please enter a hosting provider");
    EXPECT_EQ(field(target, "domainField")->errorText(), "Please enter a domain");
    EXPECT_FALSE(fileOf(site).contains("vok"));

    type(field(target, "hostingProviderField"), server.serviceUrl());
    pressEnter(field(target, "hostingProviderField"));
    EXPECT_TRUE(field(target, "domainField")->lineEdit()->hasFocus());
    type(field(target, "domainField"), "  my.example.com ");
    // The name of the site is the typed domain without its spaces: "  my.example.com " gives
    // my.example.com, which is then both the key under sites and the domain value in the file.
    EXPECT_EQ(target->siteName(), "my.example.com");
    pressEnter(field(target, "domainField"));

    ASSERT_TRUE(waitUntil([&] { return !store().launchTargetProject(); }));
    const Json written = fileOf(site).at("vok").at("sites");
    EXPECT_EQ(encodeCompactJson(written),
              QStringLiteral(R"({"my.example.com":{"domain":"my.example.com","service":"%1"}})")
                  .arg(server.serviceUrl())
                  .toUtf8());
    // The new site is selected and launching, then live.
    ASSERT_TRUE(waitUntil([&] { return row(site, "siteRow:my.example.com") != nullptr; }));
    EXPECT_EQ(store().selectedSite()->name(), "my.example.com");
    ASSERT_TRUE(waitUntil(
        [&] {
            // The selection can be empty for a moment, so it is tested before its status is read.
            // The limit is longer than elsewhere because a whole publication has to finish.
            const SitePtr selected = store().selectedSite();
            return selected && selected->status() == TaskStatus::success;
        },
        20000));
    // Asks the service itself and does not rely on the status in the window alone.
    EXPECT_TRUE(server.liveBundle("my.example.com").has_value());
    // The window goes before the service, so that no connection keeps the service waiting.
    delete m_app.data();
}

TEST_F(FormsTest, ALaunchTargetIsWrittenOnceWhateverTheNumberOfPresses) {
    // A stored key for the default service keeps the settings from opening, which would get in the
    // way of the repeated presses.
    setApiKey("default.example", "key");
    const QString site = project("site", R"({"name":"site"})");
    openWindow({site});
    store().showLaunchCreation(store().projects()[0]);
    auto* target = shownForm<LaunchTargetForm>();
    ASSERT_NE(target, nullptr);
    // The domain field has the focus when the form opens.
    EXPECT_TRUE(field(target, "domainField")->lineEdit()->hasFocus());
    type(field(target, "domainField"), "once.example");
    auto* launch = target->findChild<QWidget*>("launchButton");
    // Two clicks and Enter follow each other without a wait, so the later ones arrive while the
    // first save may still be running.
    click(launch);
    click(launch);
    pressEnter(field(target, "domainField"));
    ASSERT_TRUE(waitUntil([&] { return !store().launchTargetProject(); }));
    // A second save would find the site already there and report it in a snack bar. The pause
    // gives such a message time to appear.
    test::spin(100);
    EXPECT_TRUE(snackMessage().isEmpty()) << snackMessage().toStdString();
    EXPECT_EQ(fileOf(site).at("vok").at("sites").size(), 1u);
    EXPECT_EQ(store().projects()[0]->sites().size(), 1);
}

TEST_F(FormsTest, ALaunchTargetThatExistsIsRefusedWithASnackBar) {
    const QString site = project("site", R"({"name":"site"})");
    openWindow({site});
    store().showLaunchCreation(store().projects()[0]);
    auto* target = shownForm<LaunchTargetForm>();
    ASSERT_NE(target, nullptr);
    // Another window (or an editor) added the same site meanwhile.
    test::writeFile(site + "/package.json",
                    R"({"name":"site","vok":{"sites":{"dup.example":{"domain":"dup.example"}}}})");
    type(field(target, "domainField"), "dup.example");
    click(target->findChild<QWidget*>("launchButton"));
    // This failure shows in a snack bar, unlike a failed configuration save, which shows in a band
    // on the form.
    ASSERT_TRUE(waitUntil([&] { return !snackMessage().isEmpty(); }));
    EXPECT_TRUE(snackMessage().startsWith("Failed to save: ")) << snackMessage().toStdString();
    EXPECT_EQ(SnackBar::of(m_app)->currentKind(), SnackBar::Kind::error);
    // The form stays open with the typed domain, so the user can change it and launch again.
    EXPECT_TRUE(target->isVisible());
    EXPECT_EQ(field(target, "domainField")->text(), "dup.example");
}

TEST_F(FormsTest, ALaunchWithoutAKeySavesTheSiteAndAsksForOne) {
    // No key is set for the default service, which the form has filled in.
    const QString site = project("site", R"({"name":"site"})");
    openWindow({site});
    store().showLaunchCreation(store().projects()[0]);
    auto* target = shownForm<LaunchTargetForm>();
    ASSERT_NE(target, nullptr);
    type(field(target, "domainField"), "new.example");
    click(target->findChild<QWidget*>("launchButton"));
    auto* settings = shownForm<SettingsForm>();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->findChild<MessageBand*>("bannerBand")->message(),
              "You need an API key for default.example to upload projects.");
    // The site was saved before the key was asked for: its row is in the list although the launch
    // could not go on.
    ASSERT_TRUE(waitUntil([&] { return row(site, "siteRow:new.example") != nullptr; }));
    EXPECT_EQ(row(site, "siteRow:new.example")->content().subtitle, "new.example");
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST_F(FormsTest, SettingsForAMissingKeyHighlightAnEmptyEntryAndCancelStoresNothing) {
    setApiKey("other.example", "k0");
    openWindow();
    store().showSettings(QStringLiteral("You need an API key for svc.example to upload projects."),
                         QStringLiteral("svc.example"));
    auto* settings = shownForm<SettingsForm>();
    ASSERT_NE(settings, nullptr);
    // One entry for the stored key and one added for the service that was asked for, in that
    // order.
    ASSERT_EQ(settings->entries().size(), 2);
    const QList<QWidget*> keyCards = cards(settings, "keyCards");
    // The casts rely on the items in this list being cards; a different widget type there would
    // need a change here.
    EXPECT_FALSE(static_cast<Card*>(keyCards[0])->isHighlighted());
    EXPECT_TRUE(static_cast<Card*>(keyCards[1])->isHighlighted());
    EXPECT_EQ(field(keyCards[1], "serviceField")->text(), "svc.example");
    EXPECT_TRUE(field(keyCards[1], "keyField")->text().isEmpty());
    // Keys are never shown.
    EXPECT_EQ(field(keyCards[0], "keyField")->lineEdit()->displayText(), QString(2, QChar(0x2022)));

    click(settings->findChild<QWidget*>("cancelButton"));
    ASSERT_TRUE(waitUntil([&] { return !store().settingsShown(); }));
    // The added entry for svc.example was on the form only, so the store holds the one key from
    // before.
    EXPECT_EQ(run(m_preferences->getApiKeys()), (ApiKeys{{"other.example", "k0"}}));
    store().showSettings();
    settings = shownForm<SettingsForm>();
    ASSERT_NE(settings, nullptr);
    // Opened without a service this time: the empty entry from the cancelled form has not
    // survived, and neither has the banner.
    EXPECT_EQ(settings->entries().size(), 1);
    EXPECT_FALSE(settings->findChild<QWidget*>("bannerBand")->isVisible());
}

// Presses a button of the settings that a launch opened for want of a key: the launch is given
// up with a snack bar, and the settings do not come back, so the user is not stuck in them.
void FormsTest::leaveSettingsThatAskForAKey(const char* button) {
    // No key is stored for svc.example, so the launch of this site has to open the settings.
    const QString site = project(
        "site",
        R"({"name":"site","vok":{"sites":{"s":{"domain":"s.example","service":"svc.example"}}}})");
    openWindow({site});
    click(row(site, "siteRow:s")->trailingWidget());
    ASSERT_TRUE(waitUntil([&] { return shownForm<SettingsForm>() != nullptr; }));
    click(shownForm<SettingsForm>()->findChild<QWidget*>(button));
    ASSERT_TRUE(waitUntil([&] {
        return snackMessage() == "Launch of s cancelled: no API key for svc.example";
    })) << snackMessage().toStdString();
    // Time for the settings to come back by mistake, as they would if the launch were tried again
    // after they closed.
    test::spin(200);
    EXPECT_FALSE(store().settingsShown());
    EXPECT_EQ(form<SettingsForm>(), nullptr);
    // The site is idle again and not failed or waiting, since giving up the key ended the launch.
    EXPECT_EQ(store().projects()[0]->sites()[0]->status(), TaskStatus::idle);
}

TEST_F(FormsTest, CancelInTheSettingsThatAskForAKeyGivesUpTheLaunch) {
    leaveSettingsThatAskForAKey("cancelButton");
}

TEST_F(FormsTest, ClosingTheSettingsThatAskForAKeyGivesUpTheLaunch) {
    leaveSettingsThatAskForAKey("closeButton");
}

TEST_F(FormsTest, SettingsThatAreOpenKeepTheirEditsWhenALaunchAsksForAKey) {
    const QString site = project(
        "site",
        R"({"name":"site","vok":{"sites":{"s":{"domain":"s.example","service":"svc.example"}}}})");
    openWindow({site});
    // The settings are opened plainly, with no key stored and no service asked for. The entry
    // added next is therefore the first, at index 0.
    store().showSettings();
    auto* settings = shownForm<SettingsForm>();
    ASSERT_NE(settings, nullptr);
    click(settings->findChild<QWidget*>("keysHeader")->findChild<QWidget*>("addButton"));
    type(field(cards(settings, "keyCards")[0], "serviceField"), "typed.example");
    type(field(cards(settings, "keyCards")[0], "keyField"), "unsaved");

    // The site has no key: its launch asks for one while the settings are open.
    click(row(site, "siteRow:s")->trailingWidget());
    // The banner in the store is the sign that the launch has asked for a key. The form itself is
    // already open, so waiting for the form would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return store().bannerMessage().has_value(); }));
    QCoreApplication::processEvents();
    // The same form is still there. A new one would have lost the typed entry, which has not been
    // saved.
    EXPECT_EQ(form<SettingsForm>(), settings);
    EXPECT_TRUE(settings->findChild<QWidget*>("bannerBand")->isVisible());
    // The entry for the missing key is added after the typed one and highlighted, so nothing the
    // user typed moves or changes.
    ASSERT_EQ(settings->entries().size(), 2);
    EXPECT_EQ(settings->entries()[0].key, "unsaved");
    EXPECT_EQ(settings->entries()[1].service, "svc.example");
    EXPECT_TRUE(static_cast<Card*>(cards(settings, "keyCards")[1])->isHighlighted());
}

TEST_F(FormsTest, SettingsSaveEachServiceOnceAndEnterInAKeySaves) {
    openWindow();
    store().showSettings();
    auto* settings = shownForm<SettingsForm>();
    ASSERT_NE(settings, nullptr);
    auto* add = settings->findChild<QWidget*>("keysHeader")->findChild<QWidget*>("addButton");
    EXPECT_TRUE(settings->findChild<EmptyListBox*>()->isVisible());
    // The three entries become svc.example with k1, half.example without a key, and svc.example
    // again with k2: a duplicate and an incomplete one for the save to sort out.
    for (int i = 0; i < 3; ++i)
        click(add);
    QList<QWidget*> keyCards = cards(settings, "keyCards");
    ASSERT_EQ(keyCards.size(), 3);
    type(field(keyCards[0], "serviceField"), "svc.example");
    type(field(keyCards[0], "keyField"), "k1");
    type(field(keyCards[1], "serviceField"), "half.example");
    type(field(keyCards[2], "serviceField"), "svc.example");
    type(field(keyCards[2], "keyField"), "k2");
    // A typed service gets its buttons only when the list is drawn again.
    EXPECT_FALSE(keyCards[0]->findChild<QWidget*>("requestKeyButton")->isVisibleTo(keyCards[0]));
    // Adding a fourth entry draws the list again, so the cards are fetched anew. isVisibleTo asks
    // whether a button is hidden within its card, whatever the state of the widgets around it.
    click(add);
    keyCards = cards(settings, "keyCards");
    EXPECT_TRUE(keyCards[0]->findChild<QWidget*>("requestKeyButton")->isVisibleTo(keyCards[0]));
    EXPECT_TRUE(keyCards[0]->findChild<QWidget*>("manageKeysButton")->isVisibleTo(keyCards[0]));
    EXPECT_FALSE(keyCards[3]->findChild<QWidget*>("requestKeyButton")->isVisibleTo(keyCards[3]));

    // The first entry moves to the end.
    QTest::keyClick(field(keyCards[0], "serviceField")->lineEdit(), Qt::Key_Down, Qt::AltModifier);
    // The moved card is one place further down after each press, so it is looked up again at index
    // 1 and then 2. The order ends as half.example, svc.example (k2), the empty entry, svc.example
    // (k1).
    QTest::keyClick(field(cards(settings, "keyCards")[1], "serviceField")->lineEdit(), Qt::Key_Down,
                    Qt::AltModifier);
    QTest::keyClick(field(cards(settings, "keyCards")[2], "serviceField")->lineEdit(), Qt::Key_Down,
                    Qt::AltModifier);
    EXPECT_EQ(settings->entries()[3].key, "k1");

    // The first card is now half.example, whose key is empty. Enter there still saves the whole
    // form.
    pressEnter(field(cards(settings, "keyCards")[0], "keyField"));
    // Saving leaves out half.example, which has no key, and the entry that is empty altogether.
    ASSERT_TRUE(waitUntil([&] { return !store().settingsShown(); }));
    // svc.example keeps the place of its first entry (now k2's) with the later key, k1.
    EXPECT_EQ(run(m_preferences->getApiKeys()), (ApiKeys{{"svc.example", "k1"}}));
}

TEST_F(FormsTest, SettingsNameAStoredKeyThatCouldNotBeRead) {
    // 300 arrays nested in one another: the brackets match, but the value is too deep to be read
    // as a key. The entry for a.example next to it is fine.
    const QString deep = QString(300, u'[') + QString(300, u']');
    // Put straight into the credential store, past the preferences, and before the window opens.
    m_credentials->items["api_keys"] = R"({"a.example":"k","b.example":)" + deep + "}";
    openWindow();
    store().showSettings();
    auto* settings = shownForm<SettingsForm>();
    ASSERT_NE(settings, nullptr);
    auto* band = settings->findChild<MessageBand*>("errorBand");
    ASSERT_NE(band, nullptr);
    ASSERT_TRUE(waitUntil([&] { return band->isVisible(); }));
    // One unreadable value does not cost the others: a.example is still listed, and the band names
    // the one that is left out.
    EXPECT_EQ(settings->entries().size(), 1);
    EXPECT_TRUE(band->message().contains("b.example could not be read"))
        << band->message().toStdString();
}

// Runs key requests against a local service. Each test sets the answers of the service before the
// click that needs them, and works on the single entry that settingsFor creates.
class KeyRequestTest : public FormsTest {
protected:
    // Asking for a service without a stored key adds an empty entry for it. With no other keys
    // stored, that entry is the first one, which keyCard relies on.
    SettingsForm* settingsFor(const QString& service) {
        openWindow();
        store().showSettings(QStringLiteral("You need an API key"), service);
        return shownForm<SettingsForm>();
    }
    // Looked up afresh on each call, so it stays right when the form draws its list again. Null
    // when no entry is left.
    QWidget* keyCard(SettingsForm* settings) { return cards(settings, "keyCards").value(0); }

    test::PublicationTestServer m_server;
    // Must stay after m_server: members are initialised in the order they are declared, and this
    // one reads the address of the server.
    QString m_service = m_server.serviceUrl().mid(8);
};

TEST_F(KeyRequestTest, AnApprovedRequestFillsTheEntryAndCopiesOnlyTheAddress) {
    test::PublicationTestServer::KeyRequest request;
    request.pollWait = std::chrono::milliseconds(400);
    // The request stays open until approveKeyRequest is called, so the dialog can be examined
    // before the key arrives.
    request.approved = false;
    m_server.setKeyRequest(request);
    SettingsForm* settings = settingsFor(m_service);
    ASSERT_NE(settings, nullptr);
    click(keyCard(settings)->findChild<QWidget*>("requestKeyButton"));
    EXPECT_TRUE(settings->isRequesting(m_service));
    EXPECT_TRUE(keyCard(settings)->findChild<QWidget*>("requestSpinner")->isVisible());

    ApprovalDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The dialog appears after the service has answered the request, so it is looked for
            // again on each try.
            dialog = qobject_cast<ApprovalDialog*>(dialogNamed("approvalDialog"));
            return dialog != nullptr;
        },
        10000));
    EXPECT_EQ(dialog->windowTitle(), "Approve Key Request");
    EXPECT_TRUE(dialog->findChild<QLabel*>("requestId")->text().contains("REQ-1"));
    EXPECT_EQ(dialog->findChild<QLabel*>("approvalUrl")->text(), m_server.url("/approve/1"));
    EXPECT_EQ(m_clipboard->text(), m_server.url("/approve/1"));
    // One write in all: the address was copied, and the request id that the dialog also shows was
    // not.
    EXPECT_EQ(m_clipboard->writes, 1);
    EXPECT_EQ(m_opener->opened(), QList<QUrl>{QUrl(m_server.url("/approve/1"))});

    // Approved after the dialog has been checked, because the dialog closes when the key arrives
    // and its pointer is then of no use.
    m_server.approveKeyRequest();
    ASSERT_TRUE(waitUntil([&] { return !settings->isRequesting(m_service); }, 10000));
    EXPECT_FALSE(dialogNamed("approvalDialog"));
    EXPECT_EQ(settings->entries()[0].key, "issued-api-key");
    EXPECT_EQ(snackMessage(), "API key received successfully!");
    EXPECT_EQ(SnackBar::of(m_app)->currentKind(), SnackBar::Kind::primary);
    // The key has 14 characters, so the field shows 14 bullets and not the text.
    EXPECT_EQ(field(keyCard(settings), "keyField")->lineEdit()->displayText(),
              QString(14, QChar(0x2022)));
    // Nothing is stored before Save.
    EXPECT_TRUE(run(m_preferences->getApiKeys()).isEmpty());
}

TEST_F(KeyRequestTest, AnExpiredRequestClosesTheDialogAndSaysSo) {
    // A default request is made just to read the path that is polled. Answering 404 there lets the
    // request itself succeed and its first poll fail.
    m_server.setAnswer(test::PublicationTestServer::KeyRequest().pollPath,
                       test::Answer::withStatus(404));
    SettingsForm* settings = settingsFor(m_service);
    ASSERT_NE(settings, nullptr);
    click(keyCard(settings)->findChild<QWidget*>("requestKeyButton"));
    ASSERT_TRUE(waitUntil([&] { return !snackMessage().isEmpty(); }, 10000));
    EXPECT_EQ(snackMessage(), "Key request not found or expired");
    EXPECT_EQ(SnackBar::of(m_app)->currentKind(), SnackBar::Kind::error);
    EXPECT_FALSE(dialogNamed("approvalDialog"));
    EXPECT_FALSE(settings->isRequesting(m_service));
    EXPECT_TRUE(settings->entries()[0].key.isEmpty());
}

TEST_F(KeyRequestTest, CancelOrEscapeInTheDialogEndsTheRequestQuietly) {
    test::PublicationTestServer::KeyRequest request;
    request.approved = false;
    // Longer than the two seconds allowed for the cancellation below. A form that waited for the
    // poll to return would not make it in time.
    request.pollWait = std::chrono::seconds(5);
    m_server.setKeyRequest(request);
    SettingsForm* settings = settingsFor(m_service);
    ASSERT_NE(settings, nullptr);
    // Both ways out are tried on the same form, so the second round also shows that a new request
    // can start after a cancelled one.
    for (const bool escape : {false, true}) {
        click(keyCard(settings)->findChild<QWidget*>("requestKeyButton"));
        QWidget* dialog = nullptr;
        ASSERT_TRUE(
            waitUntil([&] { return (dialog = dialogNamed("approvalDialog")) != nullptr; }, 10000));
        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            click(dialog->findChild<QWidget*>("cancelButton"));
        // The poll is aborted at once, not after its wait.
        ASSERT_TRUE(waitUntil([&] { return !settings->isRequesting(m_service); }, 2000));
        // A cancelled request must stay silent, so a late message gets a moment to appear before
        // the check.
        test::spin(50);
        EXPECT_TRUE(snackMessage().isEmpty()) << snackMessage().toStdString();
        EXPECT_TRUE(settings->entries()[0].key.isEmpty());
    }
}

TEST_F(KeyRequestTest, AKeyForAnEntryThatWasRemovedIsAFailedRequest) {
    // The delay of half a second leaves the time needed to remove the entry while the request is
    // still on its way.
    m_server.setAnswer(test::PublicationTestServer::kRequestKeyPath,
                       test::Answer::delayed(std::chrono::milliseconds(500)));
    SettingsForm* settings = settingsFor(m_service);
    ASSERT_NE(settings, nullptr);
    click(keyCard(settings)->findChild<QWidget*>("requestKeyButton"));
    // The entry goes while the service is asked, before the approval dialog shows.
    click(keyCard(settings)->findChild<QWidget*>("removeButton"));
    EXPECT_TRUE(settings->entries().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !snackMessage().isEmpty(); }, 10000));
    // The user is told by name which entry is missing, and the removed entry is not brought back
    // to hold the key.
    EXPECT_EQ(snackMessage(),
              QStringLiteral("The entry for %1 was removed before its key arrived").arg(m_service));
    EXPECT_TRUE(settings->entries().isEmpty());
}

// Before, the request went ahead with a keyring that took nothing: the key arrived in the entry
// and was lost with the form, since Save could not keep it, while the service listed it as
// active. Now nothing is asked for, and the user is told why.
TEST_F(KeyRequestTest, NothingIsRequestedWhileTheCredentialStoreCannotKeepAKey) {
    // Set before the settings open, so the store refuses from the start.
    m_credentials->refusal = QStringLiteral("Cannot create an item in a locked collection");
    SettingsForm* settings = settingsFor(m_service);
    ASSERT_NE(settings, nullptr);
    // The request button is pressed after the stored keys have been read, so that loading does not
    // mix with what the click does.
    ASSERT_TRUE(waitUntil([&] { return !settings->isLoading(); }));
    click(keyCard(settings)->findChild<QWidget*>("requestKeyButton"));
    ASSERT_TRUE(waitUntil([&] { return !snackMessage().isEmpty(); }, 10000));
    EXPECT_EQ(snackMessage(), "No key requested, as the credential store cannot keep one: "
                              "Cannot create an item in a locked collection");
    EXPECT_EQ(SnackBar::of(m_app)->currentKind(), SnackBar::Kind::error);
    EXPECT_FALSE(settings->isRequesting(m_service));
    EXPECT_FALSE(dialogNamed("approvalDialog"));
    // Not a single request reached the service, so no key was issued that could not be kept.
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_TRUE(m_opener->opened().isEmpty());
}

TEST_F(KeyRequestTest, ManageApiKeysOpensTheServicesPageOnlyWhenItIsOnTheWeb) {
    SettingsForm* settings = settingsFor(m_service);
    ASSERT_NE(settings, nullptr);
    // One call of arg replaces both places marked %1, so the address of the service and that of
    // its key page share the same start.
    m_server.setDiscoveryDocument(QStringLiteral(R"({"protocols":["trenno/0"],"url":"%1",
        "apiKeyManagementUrl":"%1/keys"})")
                                      .arg(m_server.serviceUrl())
                                      .toUtf8());
    click(keyCard(settings)->findChild<QWidget*>("manageKeysButton"));
    ASSERT_TRUE(waitUntil([&] { return !m_opener->opened().isEmpty(); }));
    EXPECT_EQ(m_opener->opened(), QList<QUrl>{QUrl(m_server.url("/keys"))});
}

TEST_F(KeyRequestTest, ManageApiKeysOfAServiceWithoutTheProtocolSaysSo) {
    // Without a discovery document the service cannot tell where its key page is.
    m_server.setAnswer(test::PublicationTestServer::kDiscoveryPath, test::Answer::withStatus(404));
    SettingsForm* settings = settingsFor(m_service);
    ASSERT_NE(settings, nullptr);
    click(keyCard(settings)->findChild<QWidget*>("manageKeysButton"));
    ASSERT_TRUE(waitUntil([&] { return !snackMessage().isEmpty(); }, 10000));
    EXPECT_EQ(snackMessage(),
              QStringLiteral("Service %1 does not support Vantre Vok's protocol").arg(m_service));
    EXPECT_TRUE(m_opener->opened().isEmpty());
}

} // namespace
} // namespace vok
