#pragma once

#include <functional>

#include <QList>
#include <QWidget>

#include <QCoroTask>

#include "platform/directory_picker.h"
#include "models/project_type.h"

class QButtonGroup;

namespace vok {

class Card;
class PreferencesService;
class TextField;

// Asks for a new project's name, the folder to make it in and its kind, and hands them to the
// store, which creates it. The folder is chosen with the folder picker (never typed) and
// remembered for the next time. The input is checked only when the user asks to create.
class ProjectCreationForm : public QWidget {
    Q_OBJECT
public:
    // Starts the creation (the store's createAndAddProject); completes when it has ended.
    using CreateAction =
        std::function<QCoro::Task<void>(QString parentDirectory, QString name, ProjectType type)>;

    // Why a name cannot be used in a parent directory (the store's creationConflict); none when
    // it can.
    using ConflictCheck =
        std::function<std::optional<QString>(const QString& parentDirectory, const QString& name)>;

    // picker: what Browse asks for the parent folder.
    ProjectCreationForm(PreferencesService& preferences, CreateAction create,
                        ConflictCheck conflict, std::function<void()> onClose,
                        std::shared_ptr<DirectoryPicker> picker, QWidget* parent = nullptr);

    ProjectType selectedType() const { return m_type; }
    void selectType(ProjectType type);
    TextField* nameField() const { return m_name; }
    TextField* parentDirectoryField() const { return m_parentDirectory; }

    QCoro::Task<void> createProject();
    QCoro::Task<void> selectLocation();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> loadParentDirectory();

    PreferencesService& m_preferences;
    CreateAction m_create;
    ConflictCheck m_conflict;
    std::function<void()> m_onClose;
    ProjectType m_type = ProjectType::defaultType;
    TextField* m_name;
    TextField* m_parentDirectory;
    QButtonGroup* m_types;
    QList<Card*> m_typeCards;
    bool m_focused = false;
    std::shared_ptr<DirectoryPicker> m_picker;
};

} // namespace vok
