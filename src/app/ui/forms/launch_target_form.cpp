/*
 * Asks for a hosting provider and a domain, checks both and has the project service add the site.
 * Return in the provider field leads on to the domain; Return there and the Launch button both
 * start saveLaunchTarget(). That coroutine marks errors in the fields or waits for the service,
 * then hands the resulting project to the creation callback, or shows the error and lets the user
 * try again. The site's name is kept in step with the domain as its text changes.
 */
#include "ui/forms/launch_target_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "services/form_rules.h"
#include "services/project_service.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/material_button.h"
#include "ui/controls/text_field.h"
#include "ui/forms/form_layout.h"
#include "ui/theme/theme.h"
#include "ui/controls/ui_utils.h"
#include "platform/web_browser.h"
#include "util/web_address.h"

namespace vok {

// The project and the service are used right here, so neither may be null, and both callbacks are
// called without a check. The parameters have been moved from, so the body has to read the
// members.
LaunchTargetForm::LaunchTargetForm(ProjectPtr project, std::shared_ptr<ProjectService> service,
                                   std::function<void()> onCancel,
                                   std::function<void(ProjectPtr)> onCreated, WebBrowser browser,
                                   QWidget* parent)
    : QWidget(parent), m_project(std::move(project)), m_service(std::move(service)),
      m_onCancel(std::move(onCancel)), m_onCreated(std::move(onCreated)),
      m_browser(std::move(browser)) {
    setObjectName(QStringLiteral("launchTargetForm"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    auto [scroll, body] = FormLayout::scrollingBody(this);
    page->addWidget(scroll);
    // The cast relies on scrollingBody() giving its body a QVBoxLayout; another layout type there
    // would make it invalid.
    auto* layout = static_cast<QVBoxLayout*>(body->layout());
    layout->setSpacing(16);

    auto* heading = new QLabel(QStringLiteral("Launch"), body);
    heading->setObjectName(QStringLiteral("formTitle"));
    QFont headingFont = heading->font();
    headingFont.setPixelSize(28);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    auto* intro = new QLabel(QStringLiteral("Put ") + m_project->name() +
                                 QStringLiteral(" on the World Wide Web"),
                             body);
    intro->setObjectName(QStringLiteral("introText"));
    // The project's name is part of this text, so it is shown as written even when it looks like
    // markup.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    Theme::bindTextColor(intro, {ColorRole::onSurfaceVariant});
    layout->addWidget(intro);

    const QString defaultHost = m_service->defaultServiceHost();
    m_provider = new TextField(QStringLiteral("Hosting provider"), body);
    m_provider->setObjectName(QStringLiteral("hostingProviderField"));
    m_provider->setHint(defaultHost);
    m_provider->setText(defaultHost);
    m_browse = new IconButton(Icon::openInNew, QStringLiteral("Browse to hosting provider"), body);
    m_browse->setObjectName(QStringLiteral("browseButton"));
    m_browse->setIconRole(ColorRole::primary);
    auto* providerRow = new QHBoxLayout;
    providerRow->setSpacing(4);
    providerRow->addWidget(m_provider, 1);
    providerRow->addWidget(m_browse, 0, Qt::AlignBottom);
    layout->addLayout(providerRow);
    connect(m_provider, &TextField::textEdited, this,
            [this](const QString& text) { m_browse->setEnabled(!text.isEmpty()); });
    // The address is read at the click, so the page that opens matches what the field holds by
    // then.
    connect(m_browse, &QAbstractButton::clicked, this,
            [this] { m_browser.open(WebAddress::withScheme(m_provider->text())); });

    m_domain = new TextField(QStringLiteral("Domain"), body);
    m_domain->setObjectName(QStringLiteral("domainField"));
    m_domain->setHint(QStringLiteral("e.g., example.com"));
    layout->addWidget(m_domain);
    connect(m_provider, &TextField::returnPressed, m_domain, [this] { m_domain->setFocus(); });
    // The returned task is dropped here on purpose of the signal: a QCoro task starts at once and
    // runs on without being awaited.
    connect(m_domain, &TextField::returnPressed, this, [this] { saveLaunchTarget(); });
    // QLineEdit sends textChanged for setText() too, unlike textEdited, so the name also follows a
    // domain that is set from code.
    connect(m_domain->lineEdit(), &QLineEdit::textChanged, this,
            &LaunchTargetForm::updateNameFromDomain);

    auto* cancel = new MaterialButton(MaterialButton::Kind::text, QStringLiteral("Cancel"), body);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QAbstractButton::clicked, this, [this] { m_onCancel(); });
    m_launch = new MaterialButton(MaterialButton::Kind::filled, QStringLiteral("Launch"),
                                  Icon::upload, body);
    m_launch->setObjectName(QStringLiteral("launchButton"));
    connect(m_launch, &QAbstractButton::clicked, this, [this] { saveLaunchTarget(); });
    layout->addLayout(FormLayout::buttonRow({cancel, m_launch}));
    layout->addStretch();
}

void LaunchTargetForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The domain is what is left to type; the form is in its window only once shown.
    if (!m_focused) {
        // Done once, so a form that is hidden and shown again does not pull the focus back to the
        // domain.
        m_focused = true;
        m_domain->setFocus();
    }
}

void LaunchTargetForm::updateNameFromDomain() {
    m_siteName = m_domain->text().trimmed();
}

QCoro::Task<void> LaunchTargetForm::saveLaunchTarget() {
    // A second press while the site is written would write it twice and launch it twice.
    if (m_saving)
        co_return;
    // Both fields are checked before either can end the run, so two mistakes are marked in one go.
    // The results are passed on even without an error, so that a message from an earlier try does
    // not stay.
    const auto providerError = FormRules::hostingProviderError(m_provider->text());
    const auto domainError = FormRules::domainError(m_domain->text());
    m_provider->setErrorText(providerError);
    m_domain->setErrorText(domainError);
    if (providerError || domainError)
        co_return;

    // The form can be destroyed during the wait, and the bare this pointer could not tell.
    const QPointer<LaunchTargetForm> self(this);
    // Set before the wait, so that events handled meanwhile find it. Disabling the button alone
    // would not do, because Return in the domain field starts a save without the button.
    m_saving = true;
    m_launch->setEnabled(false);
    // Built before the wait, so typing meanwhile does not change what is saved. A domain typed as
    // " example.com " gives "example.com" as both name and domain.
    const SitePtr site =
        Site::make(m_siteName.trimmed(), m_domain->text().trimmed(), m_provider->text().trimmed());
    // The local copy keeps the service alive through the call even if the form and its m_service
    // are gone.
    const std::shared_ptr<ProjectService> service = m_service;
    const Result<ProjectPtr> result = co_await service->addSite(m_project, site);
    // With the form gone, no member may be touched, so neither the callback nor the snack bar
    // follows.
    if (!self)
        co_return;
    if (result.isSuccess()) {
        // m_saving stays true and the button disabled after a success, so this form cannot add the
        // site again. Nothing after the callback uses the form, which it may have closed.
        m_onCreated(result.value());
        co_return;
    }
    m_saving = false;
    m_launch->setEnabled(true);
    UiUtils::showErrorSnackbar(this, QStringLiteral("Failed to save: ") + result.error());
}

} // namespace vok
