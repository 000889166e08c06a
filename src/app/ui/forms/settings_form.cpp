/*
 * Edits the stored API keys and obtains new ones from a hosting service. load fills the entry list
 * from the preferences, the cards edit that list, and save stores it and closes the form.
 * requestKey runs beside this: it marks the service as busy, checks the credential store, waits
 * for the key and puts it into the entry, while onApproval presents the approval address. State is
 * changed first, and redraw then brings the bands and cards into line with it. Each request has a
 * number that ties its dialog and its cancellation to it.
 */
#include "ui/forms/settings_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "services/preferences_service.h"
#include "services/web_publication_service.h"
#include "ui/controls/card.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/material_button.h"
#include "ui/controls/progress_spinner.h"
#include "ui/controls/text_field.h"
#include "ui/forms/approval_dialog.h"
#include "ui/forms/form_header.h"
#include "ui/forms/form_layout.h"
#include "ui/forms/message_band.h"
#include "ui/forms/section_header.h"
#include "ui/theme/theme.h"
#include "ui/controls/ui_utils.h"
#include "util/errors.h"
#include "platform/web_browser.h"

namespace vok {

// The preferences are held by reference and must outlive the form. clipboard may be null, in which
// case onApproval copies nothing.
SettingsForm::SettingsForm(PreferencesService& preferences, std::optional<QString> bannerMessage,
                           std::optional<QString> prefilledService, QString defaultServiceHost,
                           std::function<void(bool saved)> onClose, WebBrowser browser,
                           std::shared_ptr<Clipboard> clipboard, KeyRequestLimits limits,
                           QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_banner(std::move(bannerMessage)),
      m_prefilled(std::move(prefilledService)), m_defaultServiceHost(std::move(defaultServiceHost)),
      m_onClose(std::move(onClose)), m_keyRequests(new KeyRequestService(limits, this)),
      m_stack(new QStackedLayout(this)), m_browser(std::move(browser)),
      m_clipboard(std::move(clipboard)) {
    setObjectName(QStringLiteral("settingsForm"));
    // This page gets index 0 and the content added below index 1; setLoading depends on that
    // order.
    m_stack->addWidget(FormLayout::spinnerPage(this));

    auto* content = new QWidget(this);
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(new FormHeader(
        Icon::settings, QStringLiteral("Settings"), FormHeader::Style::band,
        [this] { m_onClose(false); }, content));
    auto [scroll, body] = FormLayout::scrollingBody(content);
    page->addWidget(scroll, 1);
    auto* layout = static_cast<QVBoxLayout*>(body->layout());

    m_bannerBand = new MessageBand(MessageBand::Kind::info, body);
    layout->addWidget(m_bannerBand);
    m_errorBand = new MessageBand(MessageBand::Kind::error, body);
    m_errorBand->setObjectName(QStringLiteral("errorBand"));
    layout->addWidget(m_errorBand);

    auto* keysHeader = new SectionHeader(
        Icon::key, QStringLiteral("API Keys"), [this] { m_entries->append(ApiKeyEntry::make()); },
        body);
    keysHeader->setObjectName(QStringLiteral("keysHeader"));
    layout->addWidget(keysHeader);
    layout->addWidget(FormLayout::helpText(
        QStringLiteral("Configure API keys for different hosting services."), body));
    // Filling is bound to the form because fillCard needs m_prefilled and m_requesting besides the
    // entry. makeCard uses m_entries, so no card can be made before this assignment.
    m_entries = std::make_unique<EntryCards<ApiKeyEntry>>(
        body, layout, QStringLiteral("keyCards"),
        QStringLiteral("No API keys yet. Click + to add one."),
        [this](const QString& id) { return makeCard(id); },
        [this](QWidget* card, const ApiKeyEntry& entry) { fillCard(card, entry); });
    m_entries->setAccessibleName(QStringLiteral("API Keys"));

    auto* cancel = new MaterialButton(MaterialButton::Kind::text, QStringLiteral("Cancel"), body);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QAbstractButton::clicked, this, [this] { m_onClose(false); });
    auto* saveButton =
        new MaterialButton(MaterialButton::Kind::filled, QStringLiteral("Save"), body);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    connect(saveButton, &QAbstractButton::clicked, this, [this] { save(); });
    layout->addLayout(FormLayout::buttonRow({cancel, saveButton}));
    layout->addStretch();
    m_stack->addWidget(content);

    setLoading(true);
    load();
}

// m_keyRequests is a child object that the base class destructor deletes, so it still exists in
// this body.
SettingsForm::~SettingsForm() {
    // A request still under way goes with the form: its transfers end and nothing it would
    // have yielded is kept.
    m_keyRequests->dispose();
}

// Nothing is redrawn while the spinner shows; changes made meanwhile appear when loading ends.
void SettingsForm::setLoading(bool loading) {
    m_loading = loading;
    m_stack->setCurrentIndex(loading ? 0 : 1);
    if (!loading)
        redraw();
}

QCoro::Task<void> SettingsForm::load() {
    const QPointer<SettingsForm> self(this);
    std::exception_ptr failure;
    ApiKeys stored;
    try {
        stored = co_await m_preferences.getApiKeys();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_error = displayText(failure);
    } else {
        // m_prefilled is read after the wait, so a service given to setBanner during the load is
        // taken into account.
        m_entries->entries() = ApiKeyEntry::fromStored(stored, m_prefilled);
        // Entries the keyring holds but that could not be read are not lost without a word.
        const QStringList unreadable = m_preferences.unreadableApiKeyServices();
        // This message accompanies a load that worked: the other entries are shown and can be
        // edited. Two services are named as a.example, b.example.
        if (!unreadable.isEmpty())
            m_error = QStringLiteral("The stored API key for %1 could not be read (nested too "
                                     "deeply) and is left out; saving the keys removes it.")
                          .arg(unreadable.join(QStringLiteral(", ")));
    }
    setLoading(false);
}

QCoro::Task<void> SettingsForm::save() {
    // Enter in a key field and the Save button both lead here; the flag lets one save run at a
    // time and none before loading has ended.
    if (m_loading)
        co_return;
    const QPointer<SettingsForm> self(this);
    const ApiKeys keys = ApiKeyEntry::toStored(m_entries->entries());
    // Calling the callback may delete the form and m_onClose with it, so a copy that lives in the
    // coroutine is called.
    const std::function<void(bool)> onClose = m_onClose;
    m_error.reset();
    setLoading(true);
    std::exception_ptr failure;
    try {
        co_await m_preferences.setApiKeys(keys);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // After a success onClose is the last step and the spinner stays. After a failure the entries
    // are unchanged, so the form returns with what was typed.
    if (!failure) {
        onClose(true);
        co_return;
    }
    m_error = displayText(failure);
    setLoading(false);
}

void SettingsForm::setBanner(std::optional<QString> bannerMessage,
                             std::optional<QString> prefilledService) {
    // Repeating the same values changes nothing, so an entry that the user has removed is not
    // added again.
    if (bannerMessage == m_banner && prefilledService == m_prefilled)
        return;
    m_banner = std::move(bannerMessage);
    m_prefilled = std::move(prefilledService);
    // This may be called only when m_prefilled has a value, which the condition below tests first.
    // The comparison is exact: an entry Host.example does not count as host.example.
    const auto hasEntry = [this] {
        for (const ApiKeyEntry& entry : m_entries->entries())
            if (entry.service == *m_prefilled)
                return true;
        return false;
    };
    // During the first load nothing is added here, as load passes m_prefilled on itself. The list
    // is changed directly, and the card appears with the redraw below.
    if (!m_loading && m_prefilled && !hasEntry())
        m_entries->entries().append(ApiKeyEntry::make(*m_prefilled));
    if (!m_loading)
        redraw();
}

// Text typed into a card survives this, because it is already in the entry from which fillCard
// sets the field.
void SettingsForm::redraw() {
    m_bannerBand->setVisible(m_banner.has_value());
    m_bannerBand->setMessage(m_banner.value_or(QString()));
    m_errorBand->setVisible(m_error.has_value());
    m_errorBand->setMessage(m_error.value_or(QString()));
    m_entries->draw();
}

// widget must come from makeCard: the cast is unchecked, and the children are found by the object
// names given there.
void SettingsForm::fillCard(QWidget* widget, const ApiKeyEntry& entry) const {
    auto* card = static_cast<Card*>(widget);
    card->findChild<TextField*>(QStringLiteral("serviceField"))->setText(entry.service);
    card->findChild<TextField*>(QStringLiteral("keyField"))->setText(entry.key);
    card->setHighlighted(m_prefilled && entry.service == *m_prefilled);
    // The service's buttons show for a service that was there when the list was drawn.
    const bool hasService = !entry.service.isEmpty();
    // m_requesting holds service names. While it contains a.example, a card for a.example shows
    // the spinner, and one for b.example shows its key button disabled.
    const bool requesting = m_requesting.contains(entry.service);
    auto* request = card->findChild<IconButton*>(QStringLiteral("requestKeyButton"));
    request->setVisible(hasService && !requesting);
    // One request at a time: they share the service that polls and its cancellation.
    request->setEnabled(m_requesting.isEmpty());
    card->findChild<ProgressSpinner*>(QStringLiteral("requestSpinner"))
        ->setVisible(hasService && requesting);
    card->findChild<IconButton*>(QStringLiteral("manageKeysButton"))->setVisible(hasService);
}

QWidget* SettingsForm::makeCard(const QString& id) {
    const auto card = m_entries->newCard(id, QStringLiteral("keyCard"));
    // Typing changes the entry only; the service's buttons follow at the next drawing.
    TextField* service =
        m_entries->field(card, QStringLiteral("Service Domain"), QStringLiteral("serviceField"), id,
                         &ApiKeyEntry::service);
    service->setHint(QStringLiteral("e.g., ") + m_defaultServiceHost);
    auto* request = new IconButton(Icon::key, QStringLiteral("Request API Key"), card.card);
    request->setObjectName(QStringLiteral("requestKeyButton"));
    request->setIconRole(ColorRole::primary);
    auto* spinner = new ProgressSpinner(20, 2, ColorRole::primary, card.card);
    spinner->setObjectName(QStringLiteral("requestSpinner"));
    spinner->setFixedSize(40, 40);
    auto* manage = new IconButton(Icon::openInNew, QStringLiteral("Manage API Keys"), card.card);
    manage->setObjectName(QStringLiteral("manageKeysButton"));
    manage->setIconRole(ColorRole::primary);
    auto* serviceRow = new QHBoxLayout;
    serviceRow->setSpacing(4);
    serviceRow->addWidget(service, 1);
    // The key button and the spinner stand side by side in the row, but fillCard shows at most one
    // of them.
    serviceRow->addWidget(request, 0, Qt::AlignBottom);
    serviceRow->addWidget(spinner, 0, Qt::AlignBottom);
    serviceRow->addWidget(manage, 0, Qt::AlignBottom);
    card.fields->addLayout(serviceRow);

    TextField* key = m_entries->field(card, QStringLiteral("API Key"), QStringLiteral("keyField"),
                                      id, &ApiKeyEntry::key);
    key->setHint(QStringLiteral("Enter API key"));
    key->setObscured(true);
    card.fields->addWidget(key);

    connect(key, &TextField::returnPressed, this, [this] { save(); });
    // The handlers carry the entry's id and look the entry up when clicked, as it may have been
    // edited or removed since the card was made.
    connect(request, &QAbstractButton::clicked, this, [this, id] { requestKey(id); });
    connect(manage, &QAbstractButton::clicked, this, [this, id] {
        if (const ApiKeyEntry* target = m_entries->find(id))
            openKeyManagement(target->service);
    });
    return card.card;
}

// entryId is taken by value because the coroutine outlives the click, and the card may be gone
// before the key arrives.
QCoro::Task<void> SettingsForm::requestKey(QString entryId) {
    const ApiKeyEntry* requesting = m_entries->find(entryId);
    if (!requesting)
        co_return;
    // The entry can change or vanish during the waits below, so the pointer is not used after
    // them. The name is kept as it was: if a.example is edited to b.example meanwhile, a.example
    // is still what leaves m_requesting.
    const QString service = requesting->service;
    if (service.isEmpty()) {
        UiUtils::showErrorSnackbar(this, QStringLiteral("Please enter a service domain first"));
        co_return;
    }
    const QPointer<SettingsForm> self(this);
    const quint64 number = ++m_requestCount;
    m_requesting.insert(service);
    redraw();

    // The callback holds the QPointer because it may be called when the form no longer exists.
    const KeyRequestService::ApprovalCallback approval = [self, number](QString url, QString id) {
        if (self)
            self->onApproval(url, id, number);
    };
    // The service hands a key out once: one that could not be saved would be lost while the
    // service lists it as active. So nothing is asked for while the store would refuse it.
    std::exception_ptr failure;
    try {
        co_await m_preferences.checkApiKeyStore();
    } catch (...) {
        // current_exception gives the exception only inside the handler, so the message is put
        // together here. With failure set, the request below is skipped and the common ending
        // reports it.
        failure = std::make_exception_ptr(
            Exception(QStringLiteral("No key requested, as the credential store cannot keep "
                                     "one: ") +
                      UiUtils::withoutExceptionPrefix(displayText(std::current_exception()))));
    }
    if (!self)
        co_return;
    QString key;
    if (!failure) {
        try {
            key = co_await m_keyRequests->requestAndAwaitKey(approval, service);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
    }
    m_requesting.remove(service);
    // Read before the dialog is told to finish, so that nothing set off by closing it can change
    // the outcome.
    const bool cancelledByUser = m_cancelled.contains(number);
    // The number is compared so that a dialog belonging to another request stays open.
    if (m_dialog && m_dialog->property("request").toULongLong() == number)
        m_dialog->finish();
    if (!failure && !cancelledByUser) {
        // The entry is looked up afresh after the waits. The key is then in the list only, and
        // reaches the credential store when save runs.
        if (ApiKeyEntry* target = m_entries->find(entryId)) {
            target->key = key;
            redraw();
            UiUtils::showSnackbar(this, QStringLiteral("API key received successfully!"));
            co_return;
        }
        failure = std::make_exception_ptr(Exception(
            QStringLiteral("The entry for %1 was removed before its key arrived").arg(service)));
    }
    redraw();
    // A cancellation by the user is not reported as an error, and a hidden form reports nothing.
    if (failure && !cancelledByUser && isVisible())
        UiUtils::showErrorSnackbar(this, UiUtils::withoutExceptionPrefix(displayText(failure)));
}

// Runs while requestKey is waiting. A hidden form gets no dialog, but the address still goes to
// the browser.
void SettingsForm::onApproval(const QString& approvalUrl, const QString& requestId,
                              quint64 request) {
    // Only the approval address goes to the clipboard; the secret and the key never do.
    if (m_clipboard)
        m_clipboard->setText(approvalUrl);
    if (isVisible()) {
        auto* dialog = new ApprovalDialog(approvalUrl, requestId, window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // requestKey reads this number back to find out whether the open dialog is its own.
        dialog->setProperty("request", request);
        connect(dialog, &QDialog::rejected, this, [this, request] {
            // The number is recorded before the request is cancelled: if cancelling resumes
            // requestKey at once, it must already find the number in m_cancelled, or the user
            // would see an error.
            m_cancelled.insert(request);
            m_keyRequests->cancelRequest();
        });
        m_dialog = dialog;
        dialog->open();
    }
    m_browser.open(approvalUrl);
}

// service is taken by value because the caller passes a member of a list entry, which may be
// removed during the lookup.
QCoro::Task<void> SettingsForm::openKeyManagement(QString service) {
    const QPointer<SettingsForm> self(this);
    std::exception_ptr failure;
    try {
        const QString address = co_await WebPublicationService::getApiKeyManagementUrl(service);
        m_browser.open(address);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        UiUtils::showErrorSnackbar(this, UiUtils::withoutExceptionPrefix(displayText(failure)));
}

} // namespace vok
