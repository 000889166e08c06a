#pragma once

#include <chrono>
#include <functional>

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

namespace vok {

// The service's answer to a key request. The secret goes only into the poll's query; it is
// never stored beyond the exchange, logged or shown.
struct KeyRequestResponse {
    QString approvalUrl;
    QString pollPath;
    QString secret;
    QString baseUrl;
    QString requestId; // empty when the service gives none
};

// How long a key request may wait. Tests shorten them; the app uses the defaults.
struct KeyRequestLimits {
    std::chrono::milliseconds request = std::chrono::seconds(30);
    std::chrono::milliseconds poll = std::chrono::seconds(90);
    std::chrono::milliseconds pause = std::chrono::seconds(2); // after a poll that timed out
    int maxPolls = 30;
};

// Asks a publication service for an API key: registers a key request, hands the approval page
// to the caller (who opens it in the browser) and polls until the approved key can be
// collected. One exchange at a time; the settings form owns one for its lifetime.
class KeyRequestService : public QObject {
    Q_OBJECT
public:
    // Called once per exchange, after the service accepted the request and before any poll.
    using ApprovalCallback = std::function<void(QString approvalUrl, QString requestId)>;

    explicit KeyRequestService(KeyRequestLimits limits = KeyRequestLimits(),
                               QObject* parent = nullptr);
    ~KeyRequestService() override;

    // The whole exchange; gives the key text. Every failure is an Exception meant for the user;
    // a cancelled exchange ends with "Request cancelled".
    QCoro::Task<QString> requestAndAwaitKey(ApprovalCallback onApproval, QString service);

    // Registers the key request. Every failure is raised as
    // "Failed to request key: " followed by the cause's display text.
    QCoro::Task<KeyRequestResponse> requestKey(QString service);

    // One poll for the key.
    QCoro::Task<QString> awaitKey(KeyRequestResponse request);

    // Stops the exchange: the poll in progress is aborted at once, a key request already sent
    // is left to finish and its outcome dropped.
    void cancelRequest();

    // Closes the request client; later key requests fail.
    void dispose();

    // "Vantre Vok on <host name>", the name under which the service lists the request.
    static QString clientName();

private:
    void closePollClient();

    KeyRequestLimits m_limits;
    QNetworkAccessManager* m_requestClient; // a child, so it goes with the service
    QPointer<QNetworkAccessManager> m_pollClient;
    bool m_cancelled = false;
    bool m_disposed = false;
};

} // namespace vok
