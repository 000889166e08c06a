#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <QCoroTask>

#include "platform/web_browser.h"
#include "platform/clipboard.h"
#include "services/api_key_entry.h"
#include "services/key_request_service.h"
#include "ui/forms/approval_dialog.h"
#include "ui/forms/entry_cards.h"

class QStackedLayout;

namespace vok {

class MessageBand;
class PreferencesService;

// Keeps one API key per publication service: the stored keys as entries to edit, add, remove
// and reorder, a key requested from a service through its approval page, and the service's key
// management page. Nothing is stored before Save. Keys are only ever shown obscured.
//
// A received key goes into the entry that asked for it, wherever that entry is by then; when
// that entry was removed meanwhile, the request counts as failed.
class SettingsForm : public QWidget {
    Q_OBJECT
public:
    // defaultServiceHost: the example in the service fields' hint.
    SettingsForm(PreferencesService& preferences, std::optional<QString> bannerMessage,
                 std::optional<QString> prefilledService, QString defaultServiceHost,
                 std::function<void(bool saved)> onClose, WebBrowser browser,
                 std::shared_ptr<Clipboard> clipboard, KeyRequestLimits limits = KeyRequestLimits(),
                 QWidget* parent = nullptr);
    ~SettingsForm() override;

    bool isLoading() const { return m_loading; }
    const std::optional<QString>& errorText() const { return m_error; }
    const QList<ApiKeyEntry>& entries() const { return m_entries->entries(); }
    bool isRequesting(const QString& service) const { return m_requesting.contains(service); }
    ApprovalDialog* approvalDialog() const { return m_dialog; }

    // The banner and the highlighted service of a form that stays open (its edits kept) when
    // a launch asks for a key again; the service's entry is added when there is none.
    void setBanner(std::optional<QString> bannerMessage, std::optional<QString> prefilledService);

    QCoro::Task<void> save();
    QCoro::Task<void> requestKey(QString entryId);
    QCoro::Task<void> openKeyManagement(QString service);

private:
    QCoro::Task<void> load();
    void setLoading(bool loading);
    void redraw();
    QWidget* makeCard(const QString& id);
    void fillCard(QWidget* card, const ApiKeyEntry& entry) const;
    void onApproval(const QString& approvalUrl, const QString& requestId, quint64 request);

    PreferencesService& m_preferences;
    std::optional<QString> m_banner;
    std::optional<QString> m_prefilled;
    QString m_defaultServiceHost;
    // Told whether the form closed after saving the keys, or was cancelled.
    std::function<void(bool saved)> m_onClose;
    KeyRequestService* m_keyRequests;

    bool m_loading = true;
    std::optional<QString> m_error;
    QSet<QString> m_requesting;
    // Requests the user cancelled, by their number; each request has its own mark.
    QSet<quint64> m_cancelled;
    quint64 m_requestCount = 0;
    QPointer<ApprovalDialog> m_dialog;

    QStackedLayout* m_stack;
    MessageBand* m_bannerBand;
    MessageBand* m_errorBand;
    std::unique_ptr<EntryCards<ApiKeyEntry>> m_entries;
    // Where service pages open, and where an approval address is copied.
    WebBrowser m_browser;
    std::shared_ptr<Clipboard> m_clipboard;
};

} // namespace vok
