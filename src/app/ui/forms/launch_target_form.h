#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include <QCoroTask>

#include "platform/web_browser.h"
#include "models/project.h"

class QLabel;

namespace vok {

class IconButton;
class MaterialButton;
class ProjectService;
class TextField;

// Adds a project's first site and launches it: a hosting provider (prefilled with the default
// service host) and a domain, which also names the site.
class LaunchTargetForm : public QWidget {
    Q_OBJECT
public:
    // browser: where the hosting provider's page opens.
    LaunchTargetForm(ProjectPtr project, std::shared_ptr<ProjectService> service,
                     std::function<void()> onCancel, std::function<void(ProjectPtr)> onCreated,
                     WebBrowser browser, QWidget* parent = nullptr);

    TextField* hostingProviderField() const { return m_provider; }
    TextField* domainField() const { return m_domain; }
    // Always the domain without the white space around it.
    const QString& siteName() const { return m_siteName; }

    QCoro::Task<void> saveLaunchTarget();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateNameFromDomain();

    ProjectPtr m_project;
    std::shared_ptr<ProjectService> m_service;
    std::function<void()> m_onCancel;
    std::function<void(ProjectPtr)> m_onCreated;
    QString m_siteName;
    TextField* m_provider;
    IconButton* m_browse;
    TextField* m_domain;
    MaterialButton* m_launch;
    bool m_saving = false;
    bool m_focused = false;
    WebBrowser m_browser;
};

} // namespace vok
