/*
 * Gets an API key from a service in two steps: a CBOR POST registers the request, then GET polls
 * wait until an answer brings the key. requestAndAwaitKey drives both through requestKey and
 * awaitKey, and repeats polls that timed out. cancelRequest can run during a wait and shares
 * m_cancelled and m_pollClient with them. The service itself may also be gone after a wait, so
 * requestAndAwaitKey and awaitKey hold a QPointer to it and check that before touching members.
 */
#include "services/key_request_service.h"

#include <exception>

#include <QCborMap>
#include <QCborValue>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrl>

#include <QCoroTimer>

#include "net/network_client.h"
#include "net/reply_wait.h"
#include "net/cbor_post_request.h"
#include "protocol/request_codec.h"
#include "protocol/response_decoder.h"
#include "protocol/service_url.h"
#include "util/errors.h"

namespace vok {

namespace {

const QString kRequestCancelled = QStringLiteral("Request cancelled");
// requestAndAwaitKey recognises a poll worth repeating by the lowercase word "timeout" in its
// message. Rewording this text, or the one for status 408, without that word would end the
// exchange at the first quiet poll.
const QString kPollTimeout = QStringLiteral("Poll timeout - user may not have approved yet");
const QString kRequestKeyPath = QStringLiteral("/api/0/request-key");

// Integer keys of the CBOR maps: the first goes into the request, the other four are read from its
// answer.
constexpr qint64 kClientNameKey = 1;
constexpr qint64 kApprovalUrlKey = 5;
constexpr qint64 kPollPathKey = 6;
constexpr qint64 kSecretKey = 7;
constexpr qint64 kRequestIdKey = 8;

// A text field of the key request's answer: absent reads as empty, another type is a decoding
// error (a wrong type means the service speaks something else).
QString textField(const QCborMap& map, qint64 key) {
    // Only an absent key counts as undefined; a CBOR null is present and raises the TypeError.
    const QCborValue value = map.value(key);
    if (value.isUndefined())
        return {};
    if (!value.isString())
        throw TypeError(
            QStringLiteral("Key %1 of the key request response is not a text").arg(key));
    return value.toString();
}

QUrl pollUrl(const KeyRequestResponse& request) {
    // baseUrl and pollPath are joined as they stand, while the secret is escaped: "a+b/c" becomes
    // "a%2Bb%2Fc", so its characters cannot be read as parts of the query.
    const QByteArray text = request.baseUrl.toUtf8() + request.pollPath.toUtf8() +
                            "?secret=" + QUrl::toPercentEncoding(request.secret);
    // Strict parsing keeps the secret's escapes exactly as written.
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

// Qt's transport errors may quote the URL, which carries the secret; it never reaches a message.
QString withoutSecret(QString text, const QString& secret) {
    // Replacing an empty string would insert the mark around every character of the message.
    if (secret.isEmpty())
        return text;
    // The escaped form goes first. For a secret "%", written "%25" in the URL, replacing the plain
    // form first would leave "***25".
    text.replace(QString::fromLatin1(QUrl::toPercentEncoding(secret)), QStringLiteral("***"));
    text.replace(secret, QStringLiteral("***"));
    return text;
}

} // namespace

KeyRequestService::KeyRequestService(KeyRequestLimits limits, QObject* parent)
    : QObject(parent), m_limits(limits), m_requestClient(NetworkClient::create(this)) {}

KeyRequestService::~KeyRequestService() {
    // Done while the members still exist, because aborting a poll can wake code that reads them.
    closePollClient();
}

QString KeyRequestService::clientName() {
    return QStringLiteral("Vantre Vok on ") + QSysInfo::machineHostName();
}

QCoro::Task<KeyRequestResponse> KeyRequestService::requestKey(QString service) {
    std::exception_ptr error;
    KeyRequestResponse result;
    try {
        // Thrown inside the try, so that this failure gets the same prefix as the others.
        if (m_disposed)
            throw Exception(QStringLiteral("The HTTP client is closed"));
        result.baseUrl = normalizeServiceUrl(service);
        const QByteArray body = encodeBody(QCborMap{{kClientNameKey, clientName()}});
        QNetworkReply* reply =
            m_requestClient->post(cborPostRequest(QUrl(result.baseUrl + kRequestKeyPath)), body);
        const HttpResponse response = co_await awaitReplyWithin(
            reply, m_limits.request, QStringLiteral("No answer to the key request in time"));
        if (response.statusCode != 200)
            throw Exception(QStringLiteral("Request failed: %1").arg(response.statusCode));
        const QCborMap map = decodeResponseBody(response.body);
        // A 200 only says that the service answered; the body carries its own success flag and, on
        // refusal, the list of errors.
        if (!parseCborBool(map, kSuccessKey))
            throw Exception(QStringLiteral("Request failed: ") +
                            parseCborStringList(map, kErrorsKey).join(QStringLiteral(", ")));
        result.approvalUrl = textField(map, kApprovalUrlKey);
        result.pollPath = textField(map, kPollPathKey);
        result.secret = textField(map, kSecretKey);
        result.requestId = textField(map, kRequestIdKey);
        // requestId is left out of this test because the exchange works without it; the other
        // three are needed to approve and to poll.
        if (result.approvalUrl.isEmpty() || result.pollPath.isEmpty() || result.secret.isEmpty())
            throw Exception(QStringLiteral("Invalid response: missing required fields"));
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        throw Exception(QStringLiteral("Failed to request key: ") + displayText(error));
    co_return result;
}

QCoro::Task<QString> KeyRequestService::awaitKey(KeyRequestResponse request) {
    const QPointer<KeyRequestService> self(this);
    // A client per poll, so that cancelling aborts exactly this poll.
    closePollClient();
    auto* client = NetworkClient::create(this);
    m_pollClient = client;

    QNetworkRequest pollRequest(pollUrl(request));
    // The secret rides in the URL: a redirect must not carry it to another address.
    pollRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = client->get(pollRequest);

    std::exception_ptr error;
    bool timedOut = false;
    QString key;
    try {
        const HttpResponse response = co_await awaitReplyWithin(reply, m_limits.poll, kPollTimeout);
        switch (response.statusCode) {
        case 200:
            // The key is the body's plain text, not CBOR like the answer to the key request.
            key = QString::fromUtf8(response.bodyAsUtf8());
            break;
        case 404:
            throw Exception(QStringLiteral("Key request not found or expired"));
        case 401:
            throw Exception(QStringLiteral("Invalid secret"));
        case 408:
            throw Exception(QStringLiteral("Request timeout - please try again"));
        default:
            throw Exception(QStringLiteral("Failed to get key: %1").arg(response.statusCode));
        }
    } catch (const TimeoutException&) {
        timedOut = true;
    } catch (const Exception& e) {
        error = std::make_exception_ptr(Exception(withoutSecret(e.message(), request.secret)));
    } catch (...) {
        error = std::current_exception();
    }

    // The service may have been destroyed during the wait; from here on members are touched, so
    // this check has to come first.
    if (!self)
        throw Exception(kRequestCancelled);
    // cancelRequest or a newer poll may have replaced the client meanwhile; closing without this
    // test would abort someone else's poll.
    if (m_pollClient == client)
        closePollClient();
    if (timedOut || error) {
        // An abort by cancelRequest arrives as an ordinary network error, so the flag decides what
        // the caller is told.
        if (m_cancelled)
            throw Exception(kRequestCancelled);
        if (timedOut)
            throw Exception(kPollTimeout);
        std::rethrow_exception(error);
    }
    co_return key;
}

QCoro::Task<QString> KeyRequestService::requestAndAwaitKey(ApprovalCallback onApproval,
                                                           QString service) {
    const QPointer<KeyRequestService> self(this);
    // Lets the same service run a new exchange after a cancelled one.
    m_cancelled = false;

    const KeyRequestResponse request = co_await requestKey(service);
    if (!self || m_cancelled)
        throw Exception(kRequestCancelled);

    if (onApproval)
        onApproval(request.approvalUrl, request.requestId);

    // With the default limits, 30 silent polls of 90 s and 29 pauses of 2 s end after about 46
    // minutes. The last time-out is rethrown without a further pause.
    for (int poll = 1;; ++poll) {
        // Covers what happened during the approval callback or the pause; a cancel during the
        // pause is noticed when it ends.
        if (!self || m_cancelled)
            throw Exception(kRequestCancelled);
        // The exception is carried out of the handler because co_await is not allowed inside a
        // catch block, and the pause below needs it.
        std::exception_ptr error;
        QString key;
        try {
            key = co_await awaitKey(request);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            throw Exception(kRequestCancelled);
        if (!error) {
            const QString result = key;
            co_return result;
        }
        if (m_cancelled)
            throw Exception(kRequestCancelled);
        // Only the poll's own time-outs (no answer in time, or the service's 408) are worth
        // another poll; every other failure is final.
        if (!displayText(error).contains(QLatin1String("timeout")) || poll >= m_limits.maxPolls)
            std::rethrow_exception(error);
        co_await QCoro::sleepFor(m_limits.pause);
    }
}

void KeyRequestService::cancelRequest() {
    // Set before the abort, since the poll that wakes reads this flag to tell a cancel from a
    // network failure.
    m_cancelled = true;
    closePollClient();
}

void KeyRequestService::dispose() {
    // Checked by requestKey alone, so a poll already running goes on.
    m_disposed = true;
    m_requestClient->clearConnectionCache();
}

void KeyRequestService::closePollClient() {
    // Taken out of m_pollClient first: aborting wakes the poll, which looks at it.
    QNetworkAccessManager* client = m_pollClient;
    m_pollClient = nullptr;
    if (!client)
        return;
    // Replies are children of the manager that made them, so this finds the poll's own reply and
    // not the key request's, which belongs to m_requestClient.
    for (QNetworkReply* reply : client->findChildren<QNetworkReply*>()) {
        if (!reply->isFinished())
            reply->abort();
    }
    // Deferred, because this can run while one of the client's replies is still delivering a
    // signal.
    client->deleteLater();
}

} // namespace vok
