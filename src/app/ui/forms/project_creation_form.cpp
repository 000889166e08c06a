/*
 * Collects a name, a parent directory and a project type, checks them and passes them to the
 * create action. The constructor lays out the fields and one card per type, then starts
 * loadParentDirectory to fill in the remembered folder. Clicks on radio buttons and cards meet in
 * selectType, which keeps m_type, the buttons and the cards in step. selectLocation changes the
 * folder; createProject validates and starts the creation. These coroutines check a QPointer
 * before they go back to the form's widgets after waiting.
 */
#include "ui/forms/project_creation_form.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "services/form_rules.h"
#include "services/preferences_service.h"
#include "ui/controls/card.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/material_button.h"
#include "ui/controls/text_field.h"
#include "ui/forms/form_header.h"
#include "ui/forms/form_layout.h"
#include "ui/theme/theme.h"
#include "ui/controls/ui_utils.h"
#include "util/errors.h"

namespace vok {

namespace {

// A card that chooses its project type wherever it is clicked.
class TypeCard : public Card {
public:
    TypeCard(QRadioButton* radio, QWidget* parent) : Card(parent), m_radio(radio) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acts on release, so dragging off the card before letting go chooses nothing: on a card 300
    // pixels wide, a release at x = 320 lies outside rect(). click() makes the button group send
    // idClicked, just as a click on the radio button does.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_radio->click();
    }

private:
    QRadioButton* m_radio;
};

} // namespace

// The preferences are held by reference and must outlive the form.
ProjectCreationForm::ProjectCreationForm(PreferencesService& preferences, CreateAction create,
                                         ConflictCheck conflict, std::function<void()> onClose,
                                         std::shared_ptr<DirectoryPicker> picker, QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_create(std::move(create)),
      m_conflict(std::move(conflict)), m_onClose(std::move(onClose)),
      m_types(new QButtonGroup(this)), m_picker(std::move(picker)) {
    setObjectName(QStringLiteral("projectCreationForm"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    auto [scroll, body] = FormLayout::scrollingBody(this);
    page->addWidget(scroll);
    auto* layout = static_cast<QVBoxLayout*>(body->layout());
    layout->setSpacing(16);

    layout->addWidget(new FormHeader(
        Icon::createNewFolder, QStringLiteral("Create New Project"), FormHeader::Style::row,
        [this] { m_onClose(); }, body));

    m_name = new TextField(QStringLiteral("Project Name"), body);
    m_name->setObjectName(QStringLiteral("nameField"));
    m_name->setHint(QStringLiteral("my-project"));
    m_name->setLeadingIcon(Icon::badge);
    connect(m_name, &TextField::returnPressed, this, [this] { createProject(); });
    layout->addWidget(m_name);

    m_parentDirectory = new TextField(QStringLiteral("Parent Directory"), body);
    m_parentDirectory->setObjectName(QStringLiteral("parentDirectoryField"));
    m_parentDirectory->setHint(QStringLiteral("Choose where to create the project"));
    m_parentDirectory->setLeadingIcon(Icon::folder);
    m_parentDirectory->setReadOnly(true);
    auto* browse = new IconButton(Icon::folderOpen, QStringLiteral("Choose folder"));
    browse->setObjectName(QStringLiteral("chooseFolderButton"));
    browse->setIconRole(ColorRole::primary);
    browse->setSizes(36, 22);
    m_parentDirectory->setTrailingWidget(browse);
    connect(browse, &QAbstractButton::clicked, this, [this] { selectLocation(); });
    layout->addWidget(m_parentDirectory);

    layout->addWidget(FormLayout::boldLabel(QStringLiteral("Project Type"), body));
    for (const ProjectType type : kProjectTypes) {
        // The card takes the radio button as an argument, so the button is made first, without a
        // parent; setParent below gives it to the card.
        auto* radio = new QRadioButton;
        radio->setObjectName(QStringLiteral("typeRadio"));
        radio->setAccessibleName(projectTypeLabel(type));
        auto* card = new TypeCard(radio, body);
        card->setObjectName(QStringLiteral("typeCard:") + projectTypeLabel(type));
        radio->setParent(card);
        auto* cardLayout = new QHBoxLayout(card);
        cardLayout->setContentsMargins(12, 12, 16, 12);
        cardLayout->setSpacing(12);
        cardLayout->addWidget(radio, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* label = new QLabel(projectTypeLabel(type), card);
        QFont labelFont = label->font();
        labelFont.setBold(true);
        label->setFont(labelFont);
        texts->addWidget(label);
        auto* description = new QLabel(projectTypeDescription(type), card);
        description->setWordWrap(true);
        QFont descriptionFont = description->font();
        descriptionFont.setPixelSize(12);
        description->setFont(descriptionFont);
        Theme::bindTextColor(description, {ColorRole::onSurfaceVariant});
        texts->addWidget(description);
        cardLayout->addLayout(texts, 1);
        // The enum value is the button's id, so idClicked can be turned back into a ProjectType.
        // It must not be -1, which tells QButtonGroup to assign an id itself.
        m_types->addButton(radio, int(type));
        m_typeCards.append(card);
        layout->addWidget(card);
    }
    // idClicked comes from clicks and not from setChecked, so selectType can check a button
    // without being called again.
    connect(m_types, &QButtonGroup::idClicked, this,
            [this](int id) { selectType(ProjectType(id)); });
    // This has to follow the loop, as before it there are no buttons or cards to mark.
    selectType(ProjectType::defaultType);

    auto* cancel =
        new MaterialButton(MaterialButton::Kind::outlined, QStringLiteral("Cancel"), body);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QAbstractButton::clicked, this, [this] { m_onClose(); });
    auto* createButton = new MaterialButton(MaterialButton::Kind::filled,
                                            QStringLiteral("Create Project"), Icon::check, body);
    createButton->setObjectName(QStringLiteral("createProjectButton"));
    connect(createButton, &QAbstractButton::clicked, this, [this] { createProject(); });
    layout->addLayout(FormLayout::buttonRow({cancel, createButton}));
    layout->addStretch();

    loadParentDirectory();
}

void ProjectCreationForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The name is typed first; the form is in its window only once shown.
    if (!m_focused) {
        // Show events come again after the form has been hidden; the flag keeps a later one from
        // taking the focus away from another field.
        m_focused = true;
        m_name->setFocus();
    }
}

void ProjectCreationForm::selectType(ProjectType type) {
    m_type = type;
    if (QAbstractButton* radio = m_types->button(int(type)))
        radio->setChecked(true);
    // Cards were appended in the order of kProjectTypes, so equal indexes belong together: for
    // type kProjectTypes[1] the comparison holds at i = 1 and that card is marked.
    for (qsizetype i = 0; i < m_typeCards.size(); ++i)
        m_typeCards[i]->setSelected(kProjectTypes[size_t(i)] == type);
}

QCoro::Task<void> ProjectCreationForm::loadParentDirectory() {
    const QPointer<ProjectCreationForm> self(this);
    QString directory;
    try {
        directory = co_await m_preferences.getParentDirectory();
    } catch (...) {
        // A preference that cannot be read counts as none: the field stays empty, without an
        // error, and a folder can still be chosen.
        directory.clear();
    }
    if (!self)
        co_return;
    // A remembered folder that is gone is not offered.
    if (!directory.isEmpty() && !QFileInfo(directory).isDir())
        directory.clear();
    m_parentDirectory->setText(directory);
}

QCoro::Task<void> ProjectCreationForm::selectLocation() {
    const QPointer<ProjectCreationForm> self(this);
    // The local pointer keeps the picker alive during the wait, even if the form goes. Without a
    // picker nothing happens.
    const std::shared_ptr<DirectoryPicker> picker = m_picker;
    if (!picker)
        co_return;
    const std::optional<QString> chosen = co_await picker->pickDirectory(
        QStringLiteral("Choose where to create the project"), m_parentDirectory->text());
    // No value means that no folder was chosen, and the present one stays.
    if (!self || !chosen)
        co_return;
    std::exception_ptr failure;
    try {
        co_await m_preferences.setParentDirectory(*chosen);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Failing to remember the folder does not undo the choice: it is reported, and the folder is
    // still used below.
    if (failure)
        UiUtils::showErrorSnackbar(this, displayText(failure));
    m_parentDirectory->setText(*chosen);
    // The folder is checked only in createProject, so an earlier error would otherwise stay beside
    // the new choice.
    m_parentDirectory->setErrorText(std::nullopt);
}

QCoro::Task<void> ProjectCreationForm::createProject() {
    const QString name = m_name->text();
    const QString parentDirectory = m_parentDirectory->text();
    std::optional<QString> nameError = FormRules::projectNameError(name);
    const auto directoryError = FormRules::parentDirectoryError(parentDirectory);
    // The conflict check is asked only when name and folder each pass on their own; its answer
    // appears at the name field.
    if (!nameError && !directoryError)
        nameError = m_conflict(parentDirectory, name);
    // Set even when there is nothing to report, as an empty optional removes the message of an
    // earlier attempt.
    m_name->setErrorText(nameError);
    m_parentDirectory->setErrorText(directoryError);
    if (nameError || directoryError) {
        m_name->setFocus();
        co_return;
    }

    const QPointer<ProjectCreationForm> self(this);
    const ConflictCheck conflict = m_conflict;
    // name and parentDirectory are copies, so the check afterwards concerns the pair that was
    // submitted, even if the fields have changed since.
    co_await m_create(parentDirectory, name, m_type);
    // The store closes the form when the creation starts; one that is still shown was declined:
    // it stays, and says why.
    if (self)
        m_name->setErrorText(conflict(parentDirectory, name));
}

} // namespace vok
