/*
 * Answers the browser requests for the admin pages: signing in with a token, approving key
 * requests, revoking keys and rolling sites back. handle checks the method, the form's origin and
 * the session, in that order, before a form acts or a page is drawn; only signing in skips the
 * session check. Sessions are stored under the hash of their cookie value, together with the token
 * hash they were made with, and m_mutex guards them and the sign-in throttle. Approving, revoking
 * and rolling back go through the metadata store and answer with a page built afterwards, so it
 * shows the new state.
 */
#include "host/admin/admin_console.h"

#include <QUrl>
#include <QUrlQuery>

#include "host/publishing/key_issuer.h"
#include "host/publishing/storage_failure.h"
#include "host/sites/live_sites.h"
#include "host/storage/metadata_store.h"
#include "host/storage/part_store.h"
#include "host/storage/release_trees.h"
#include "host/storage/secret_hash.h"
#include "util/errors.h"

namespace vok::host {

namespace {

const QString kCookie = QStringLiteral("vok_admin");
// The rest of a path after this prefix is the code of the key request to show.
const QString kApprovalPrefix = QStringLiteral("/admin/key-requests/");

// Covers angle brackets, the ampersand and the double quote, so the result fits element text and
// double-quoted attributes, but not single-quoted ones.
QString escaped(const QString& text) {
    return text.toHtmlEscaped();
}

// The quoted 'UTC' is fixed text in the format, so the time has to be converted first for the
// label to be true.
QString when(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

// A name that occurs more than once keeps its last value, since insert replaces the earlier one.
QHash<QString, QString> formFields(const QByteArray& body) {
    // Forms send spaces as "+", which QUrlQuery does not decode.
    QByteArray plain = body;
    // This has to come before the decoding: a typed plus arrives as "%2B" and turns into "+" only
    // then, so "a+b%2Bc" gives "a b+c".
    plain.replace('+', ' ');
    QHash<QString, QString> fields;
    for (const auto& [name, value] :
         QUrlQuery(QString::fromLatin1(plain)).queryItems(QUrl::FullyDecoded))
        fields.insert(name, value);
    return fields;
}

QString cookieValue(const QByteArray& header) {
    for (const QByteArray& part : header.split(';')) {
        const QByteArray trimmed = part.trimmed();
        // Matching the "=" as well keeps a cookie called vok_admin2 out. "a=1; vok_admin=xyz"
        // gives "xyz", and the first match wins.
        if (trimmed.startsWith(kCookie.toLatin1() + '='))
            return QString::fromLatin1(trimmed.mid(kCookie.size() + 1));
    }
    return {};
}

// A button that posts one action with its fields.
QString actionButton(const QString& action, const QList<std::pair<QString, QString>>& fields,
                     const QString& label, bool quiet = false) {
    // Only the field values are escaped. The action, field names and label go into the HTML as
    // they are, so callers must pass fixed text for them.
    QString html = QStringLiteral("<form method=\"post\" action=\"/admin/%1\">").arg(action);
    for (const auto& [name, value] : fields)
        html += QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">")
                    .arg(name, escaped(value));
    return html + QStringLiteral("<button%1>%2</button></form>")
                      .arg(quiet ? QStringLiteral(" class=\"quiet\"") : QString(), label);
}

QString page(const QString& title, const QString& content) {
    static const QString kStyle = QStringLiteral(
        ":root{color-scheme:light dark;--line:#d0d4da;--muted:#5b6370;--accent:#2457c5}"
        "@media(prefers-color-scheme:dark){:root{--line:#3a3f47;--muted:#a4acb8;"
        "--accent:#8fb1ff}}"
        "body{font:15px/1.5 system-ui,sans-serif;max-width:60rem;margin:2rem auto;"
        "padding:0 1.5rem}h1{font-size:1.5rem;margin:0 0 .25rem}h2{font-size:1.1rem;"
        "margin:2rem 0 .5rem}p.muted,td.muted{color:var(--muted)}"
        "table{border-collapse:collapse;width:100%}th,td{text-align:left;padding:.4rem .6rem;"
        "border-bottom:1px solid var(--line);vertical-align:middle}th{font-weight:600}"
        "form{display:inline;margin:0}button{font:inherit;padding:.3rem .9rem;border-radius:6px;"
        "border:1px solid var(--accent);background:var(--accent);color:Canvas;cursor:pointer}"
        "button.quiet{background:transparent;color:var(--accent)}"
        "input[type=password]{font:inherit;padding:.35rem .5rem;width:24rem;max-width:100%}"
        "code{font-size:1.05em}.notice{padding:.6rem .9rem;border-left:4px solid var(--accent);"
        "margin:1rem 0}.problem{border-color:#c62828}header{display:flex;"
        "justify-content:space-between;align-items:baseline}");
    // One arg call with three strings fills all the places in a single pass, so a "%1" inside the
    // title or content stays plain text. Only the title is escaped here; content must already be
    // finished HTML.
    return QStringLiteral("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width\">"
                          "<title>%1 — vok-host</title><style>%2</style></head><body>%3"
                          "</body></html>")
        .arg(escaped(title), kStyle, content);
}

// Takes plain text and escapes it here, so a caller that escaped its message first would show the
// entities to the reader.
QString notice(const QString& text, bool problem = false) {
    // No text gives no paragraph, which lets the pages pass on their optional message without
    // testing it.
    if (text.isEmpty())
        return {};
    return QStringLiteral("<p class=\"notice%1\" role=\"status\">%2</p>")
        .arg(problem ? QStringLiteral(" problem") : QString(), escaped(text));
}

} // namespace

// trees may be null; rollback then skips the folder tree and does the rest.
AdminConsole::AdminConsole(MetadataStore& metadata, LiveSites& sites, const PartStore& parts,
                           ReleaseTrees* trees)
    : m_metadata(metadata), m_sites(sites), m_parts(parts), m_trees(trees) {}

// The origin check in handle and the Secure mark on the cookie in signIn both depend on this
// value. It is assigned without m_mutex, so it belongs before the first request.
void AdminConsole::setBaseUrl(const ApiBaseUrl& baseUrl) {
    m_baseUrl = baseUrl;
}

// The store gets only the hash, so the returned text is the one chance to show the token. Once the
// store reports the new hash, signedIn drops the sessions made with an earlier token.
QString AdminConsole::makeToken(MetadataStore& metadata) {
    const QString token = randomSecret();
    metadata.setAdminTokenHash(secretHash(token));
    return token;
}

// The slash in the second test keeps out paths that merely begin alike, such as "/administrator".
bool AdminConsole::handles(const QString& path) {
    return path == QLatin1String("/admin") || path.startsWith(QLatin1String("/admin/"));
}

// The policy permits inline styles because page puts its style sheet into the document, and it
// permits forms to post only to the same origin. With everything else at 'none', a script or image
// added to a page would not load until the policy names it.
QList<std::pair<QByteArray, QByteArray>> AdminConsole::pageHeaders() {
    return {
        {"Cache-Control", "no-store"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "same-origin"}, // "no-referrer" would send forms with "Origin: null"
        {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; "
                                    "form-action 'self'; frame-ancestors 'none'"}};
}

AdminResponse AdminConsole::handle(const AdminRequest& request) {
    const bool post = request.method == "POST";
    if (!post && request.method != "GET")
        return {405, "GET and POST only\n", {}};
    // A form from another site (a page that posts to this one) never acts.
    if (post && !request.origin.isEmpty() && !m_baseUrl.isOwnOrigin(request.origin, request.host))
        return {403, "Forms are taken from the admin pages only\n", {}};
    // Signing in has to come before the session check, because a visitor has no session yet. It
    // stays behind the origin check, which therefore covers the login form too.
    if (post && request.path == QLatin1String("/admin/login"))
        return signIn(request);
    if (!signedIn(request)) {
        // A visitor who opened the link of a key request returns to it after signing in; any other
        // path leads to the dashboard. A form sent without a session is not carried out or kept,
        // and its 403 says so.
        const QString next =
            request.path.startsWith(kApprovalPrefix) ? request.path : QStringLiteral("/admin");
        return signInPage(next, {}, post ? 403 : 200);
    }
    if (post) {
        try {
            return act(request);
        } catch (const FileSystemException& error) {
            // Storage errors raised by an action become a page with the status and reason that
            // StorageFailure picks. Other exceptions leave handle.
            const StorageFailure failure = StorageFailure::of(error);
            return {failure.status,
                    page(QStringLiteral("Not done"),
                         QStringLiteral("<h1>Not done</h1>%1<p><a href=\"/admin\">Admin</a></p>")
                             .arg(notice(failure.reason, true)))
                        .toUtf8(),
                    {}};
        }
    }
    // From here on the request is a GET with a valid session.
    if (request.path == QLatin1String("/admin"))
        return dashboard();
    if (request.path.startsWith(kApprovalPrefix))
        return keyRequestPage(request.path.mid(kApprovalPrefix.size()));
    return {404,
            page(QStringLiteral("Not found"),
                 QStringLiteral("<h1>Not found</h1><p><a href=\"/admin\">Admin</a></p>"))
                .toUtf8(),
            {}};
}

// A session has to pass three tests: it is known, it has not expired, and the admin token is still
// the one it was made with. Its end is not moved by use, so it lasts kSessionSeconds from signing
// in.
bool AdminConsole::signedIn(const AdminRequest& request) {
    const QString value = cookieValue(request.cookie);
    if (value.isEmpty())
        return false;
    const std::optional<QString> token = m_metadata.adminTokenHash();
    const std::lock_guard lock(m_mutex);
    // The map is keyed by the hash of the cookie value, so the value has to be hashed for the
    // lookup just as signIn did when it stored the session.
    const auto it = m_sessions.find(secretHash(value));
    if (it == m_sessions.end())
        return false;
    // A stale session is erased when its cookie is next presented. A missing token hash counts as
    // stale too, so removing the admin token ends the sessions as well.
    if (it->expires < QDateTime::currentDateTimeUtc() || !token || it->tokenHash != *token) {
        m_sessions.erase(it);
        return false;
    }
    return true;
}

AdminResponse AdminConsole::signIn(const AdminRequest& request) {
    const QHash<QString, QString> fields = formFields(request.form);
    QString next = fields.value(QStringLiteral("next"));
    // next comes back from a form field, so it is checked again here: anything but an admin place
    // is replaced, and the redirect cannot lead to another site.
    if (next != QLatin1String("/admin") && !next.startsWith(kApprovalPrefix))
        next = QStringLiteral("/admin");
    const std::optional<QString> token = m_metadata.adminTokenHash();
    if (!token)
        return signInPage(
            next, QStringLiteral("No admin token yet: make one with vok-host admin-token."), 403);
    // Trimming forgives a space or line break that was copied along with the token.
    const QString given = fields.value(QStringLiteral("token")).trimmed();
    // This is the new session's secret, separate from the admin token. The browser gets the value
    // itself, while m_sessions holds only its hash.
    const QString value = randomSecret();
    {
        // Looked at and counted at once, so that tries sent side by side are counted as well.
        const std::lock_guard lock(m_mutex);
        const SignInThrottle::Clock::time_point now = SignInThrottle::Clock::now();
        // While an address is refused, its token is not even compared, so the right one gets 429
        // too. Such a try returns before failed and is not counted again.
        if (m_throttle.refuses(request.address, now))
            return signInPage(next, QStringLiteral("Too many wrong tokens; wait a minute."), 429);
        // An empty field counts as a wrong token, like any other mismatch.
        if (given.isEmpty() || !sameHash(secretHash(given).toLatin1(), token->toLatin1())) {
            m_throttle.failed(request.address, now);
            return signInPage(next, QStringLiteral("That is not the admin token."), 403);
        }
        m_throttle.succeeded(request.address);
        // Storing the token hash with the session ties the two together: signedIn compares it with
        // the current one on later requests.
        m_sessions.insert(secretHash(value),
                          {QDateTime::currentDateTimeUtc().addSecs(kSessionSeconds), *token});
    }
    // The cookie's Max-Age equals the lifetime stored in the session, so both end at about the
    // same time. Secure is added only for a secure base URL, since browsers generally refuse such
    // a cookie over plain http, and signing in would then have no effect.
    const QByteArray cookie =
        (kCookie + u'=' + value +
         QStringLiteral("; Path=/admin; HttpOnly; SameSite=Strict; Max-Age=") +
         QString::number(kSessionSeconds) +
         (m_baseUrl.secure() ? QStringLiteral("; Secure") : QString()))
            .toLatin1();
    return redirect(next, {{"Set-Cookie", cookie}});
}

// Status 303 makes the browser fetch the target with GET, so reloading the page it lands on does
// not send the form again.
AdminResponse AdminConsole::redirect(const QString& to,
                                     const QList<std::pair<QByteArray, QByteArray>>& extra) {
    AdminResponse response{303, {}, extra};
    // Encoding keeps line breaks and other special characters out of the header, while slashes
    // stay so that the path keeps its shape: "/admin/key-requests/a b" ends in "a%20b". A query
    // string would not survive, as "?" is encoded too.
    response.headers.append({"Location", QUrl::toPercentEncoding(to, "/-")});
    return response;
}

// next travels through the form as a hidden field, so that signIn can read it back after a wrong
// token as well. The status comes from the caller, as the same page serves a first visit (200), a
// wrong token (403) and too many tries (429).
AdminResponse AdminConsole::signInPage(const QString& next, const QString& problem, int status) {
    const QString content =
        QStringLiteral("<h1>vok-host admin</h1><p class=\"muted\">Sign in with the admin token "
                       "(<code>vok-host admin-token</code> makes a new one).</p>%1"
                       "<form method=\"post\" action=\"/admin/login\">"
                       "<input type=\"hidden\" name=\"next\" value=\"%2\">"
                       "<p><label>Admin token<br><input type=\"password\" name=\"token\" "
                       "autocomplete=\"current-password\" autofocus required></label></p>"
                       "<p><button id=\"sign-in\">Sign in</button></p></form>")
            .arg(notice(problem, true), escaped(next));
    return {status, page(QStringLiteral("Sign in"), content).toUtf8(), {}};
}

// Runs only after handle has checked the origin and the session, and does not repeat those checks.
// A new action has to be reached through here to have them.
AdminResponse AdminConsole::act(const AdminRequest& request) {
    const QHash<QString, QString> fields = formFields(request.form);
    if (request.path == QLatin1String("/admin/logout")) {
        const std::lock_guard lock(m_mutex);
        // Removing the entry ends the session on this side, so a copy of the cookie stops working
        // too.
        m_sessions.remove(secretHash(cookieValue(request.cookie)));
        // The name and Path have to equal those set in signIn, or the browser would keep the old
        // cookie. Max-Age=0 makes it delete the cookie.
        return redirect(
            QStringLiteral("/admin"),
            {{"Set-Cookie", (kCookie + QStringLiteral("=; Path=/admin; Max-Age=0")).toLatin1()}});
    }
    if (request.path == QLatin1String("/admin/approve")) {
        const QString code = fields.value(QStringLiteral("code"));
        // The form of the code is tested first, so a malformed one never reaches the store.
        const bool approved = KeyIssuer::isCode(code) && m_metadata.approveKeyRequest(code);
        return keyRequestPage(code, approved
                                        ? QStringLiteral("Approved: the app collects its key "
                                                         "by itself.")
                                        : QStringLiteral("No key request %1 waits.").arg(code));
    }
    if (request.path == QLatin1String("/admin/revoke")) {
        bool ok = false;
        // toLongLong sets ok to false for a missing or non-numeric field. The && below then skips
        // revokeKey, and the message quotes the field as it was sent.
        const qint64 id = fields.value(QStringLiteral("key")).toLongLong(&ok);
        return dashboard(ok && m_metadata.revokeKey(id)
                             ? QStringLiteral("Key %1 revoked.").arg(id)
                             : QStringLiteral("No active key %1.").arg(fields.value("key")));
    }
    if (request.path == QLatin1String("/admin/rollback")) {
        bool ok = false;
        const qint64 number = fields.value(QStringLiteral("release")).toLongLong(&ok);
        const QString domain = fields.value(QStringLiteral("domain"));
        return dashboard(ok ? rollback(domain, number)
                            : QStringLiteral("%1 is not a release").arg(fields.value("release")));
    }
    return {404, "No such action\n", {}};
}

// Works in three steps: the store records the change, the folder tree follows, and the sites are
// reloaded from the store. Reloading before the first step would bring back the old release.
QString AdminConsole::rollback(const QString& domain, qint64 number) {
    // An unknown domain or number ends here, before the tree or the served sites are touched.
    if (!m_metadata.rollback(domain, number))
        return QStringLiteral("%1 has no release %2.").arg(domain).arg(number);
    QString problem;
    for (const MetadataStore::Release& release : m_metadata.releases(domain)) {
        if (release.number != number)
            continue;
        // The store has already changed at this point, so a failing tree does not stop the
        // rollback. The error is added to the message and the reload still follows.
        if (m_trees) {
            try {
                m_trees->makeLive(domain, number, release.bundleHash);
            } catch (const Error& error) {
                problem = QStringLiteral(" (its folder tree could not be made: %1)")
                              .arg(error.displayText());
            }
        }
    }
    m_sites.reload(m_metadata, m_parts);
    return QStringLiteral("%1 serves release %2.").arg(domain).arg(number) + problem;
}

// Serves both the link to a request, without a message, and the answer to the approve form, with
// one. The code may be any text from the address or form, so it is compared with the waiting
// requests and escaped when shown.
AdminResponse AdminConsole::keyRequestPage(const QString& code, const QString& message) {
    // The same age limit as on the dashboard, so that both pages agree on which requests still
    // wait.
    const QList<MetadataStore::KeyRequest> requests =
        m_metadata.keyRequests(KeyIssuer::Limits().maxAgeSeconds);
    QString content = QStringLiteral("<header><h1>Key request <code>%1</code></h1>"
                                     "<a href=\"/admin\">All of vok-host</a></header>%2")
                          .arg(escaped(code), notice(message));
    bool found = false;
    for (const MetadataStore::KeyRequest& request : requests) {
        if (request.code != code)
            continue;
        found = true;
        content +=
            QStringLiteral("<p><strong>%1</strong> asked for an API key from %2 at %3.</p>")
                .arg(escaped(request.clientName), escaped(request.address), when(request.madeAt));
        content += request.approved
                       ? QStringLiteral("<p>Approved: waiting for the app to collect its key.</p>")
                       : QStringLiteral("<p>Approve it only if the app shows this code.</p>") +
                             actionButton(QStringLiteral("approve"), {{"code", code}},
                                          QStringLiteral("Approve"));
    }
    // After an approve form the message already tells the outcome, so this line appears only when
    // the page was opened by its link.
    if (!found && message.isEmpty())
        content += QStringLiteral("<p>No key request with this code waits (collected, or too "
                                  "old).</p>");
    return {200, page(QStringLiteral("Key request"), content).toUtf8(), {}};
}

// Reads everything from the store anew for each call, so after an action the tables already show
// its result. The message is plain text, which notice escapes.
AdminResponse AdminConsole::dashboard(const QString& message) {
    QString content =
        QStringLiteral("<header><h1>vok-host</h1>%1</header>%2")
            .arg(actionButton(QStringLiteral("logout"), {}, QStringLiteral("Sign out"), true),
                 notice(message));

    content += QStringLiteral("<h2>Key requests</h2>");
    const QList<MetadataStore::KeyRequest> requests =
        m_metadata.keyRequests(KeyIssuer::Limits().maxAgeSeconds);
    if (requests.isEmpty()) {
        content += QStringLiteral("<p class=\"muted\">None waiting.</p>");
    } else {
        content += QStringLiteral("<table><tr><th>Code</th><th>From</th><th>Asked</th><th></th>"
                                  "</tr>");
        // An approved request stays in the table until it is no longer reported as waiting, but
        // without a button, so it is not approved twice from here.
        for (const MetadataStore::KeyRequest& request : requests)
            content +=
                QStringLiteral("<tr><td><code>%1</code></td><td>%2 <span class=\"muted\">(%3)"
                               "</span></td><td>%4</td><td>%5</td></tr>")
                    .arg(escaped(request.code), escaped(request.clientName),
                         escaped(request.address), when(request.madeAt),
                         request.approved
                             ? QStringLiteral("approved")
                             : actionButton(QStringLiteral("approve"), {{"code", request.code}},
                                            QStringLiteral("Approve")));
        content += QStringLiteral("</table>");
    }

    content += QStringLiteral("<h2>Sites</h2>");
    const auto live = m_metadata.liveReleases();
    if (live.isEmpty())
        content += QStringLiteral("<p class=\"muted\">Nothing published yet.</p>");
    for (const auto& [domain, current] : live) {
        content += QStringLiteral("<h3>%1</h3><table><tr><th>Release</th><th>Made</th><th>Bundle"
                                  "</th><th></th></tr>")
                       .arg(escaped(domain));
        for (const MetadataStore::Release& release : m_metadata.releases(domain)) {
            // The live release is recognised by its number and gets a label instead of a button,
            // so the page offers a rollback only to the others.
            const bool isLive = release.number == current.number;
            // The number is filled in by its own arg call, and the next call fills the remaining
            // places in one pass. The hash is cut to 12 hex digits, its first 6 bytes, which is
            // enough to tell bundles apart by eye.
            content +=
                QStringLiteral("<tr><td>%1</td><td>%2</td><td class=\"muted\"><code>%3</code>"
                               "</td><td>%4</td></tr>")
                    .arg(release.number)
                    .arg(when(release.madeAt),
                         QString::fromLatin1(release.bundleHash.toHex().left(12)),
                         isLive ? QStringLiteral("<strong>live</strong>")
                                : actionButton(QStringLiteral("rollback"),
                                               {{"domain", domain},
                                                {"release", QString::number(release.number)}},
                                               QStringLiteral("Make live"), true));
        }
        content += QStringLiteral("</table>");
    }

    content += QStringLiteral("<h2>API keys</h2><table><tr><th>Key</th><th>Label</th><th>Made"
                              "</th><th></th></tr>");
    // Revoked keys stay listed, without a button. The id is what the revoke form sends back, so
    // keys with equal labels are still told apart.
    for (const MetadataStore::Key& key : m_metadata.keys())
        content += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
                       .arg(key.id)
                       .arg(escaped(key.label), when(key.madeAt),
                            key.revoked ? QStringLiteral("revoked")
                                        : actionButton(QStringLiteral("revoke"),
                                                       {{"key", QString::number(key.id)}},
                                                       QStringLiteral("Revoke"), true));
    content += QStringLiteral("</table>");

    content += QStringLiteral("<h2>Teams</h2>");
    const QList<MetadataStore::Team> teams = m_metadata.teams();
    if (teams.isEmpty())
        content += QStringLiteral("<p class=\"muted\">No teams. Make one with <code>vok-host "
                                  "teams add ID --name NAME</code>.</p>");
    // Teams are only shown here; the hint above names the command that adds one.
    for (const MetadataStore::Team& team : teams)
        content +=
            QStringLiteral("<p><code>%1</code> %2</p>").arg(escaped(team.id), escaped(team.name));
    return {200, page(QStringLiteral("Admin"), content).toUtf8(), {}};
}

} // namespace vok::host
