#include "host/storage/postgres_connection.h"

#include <libpq-fe.h>

#include <QRegularExpression>
#include <QStringList>

#include "host/storage/storage_exception.h"
#include "util/errors.h"

namespace vok::host {

namespace {

// The password that conninfo carries, if any, as libpq reads it (percent-decoded in a URI).
QByteArray passwordOf(const QString& conninfo) {
    char* problem = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.toUtf8().constData(), &problem);
    PQfreemem(problem);
    QByteArray password;
    for (PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (qstrcmp(option->keyword, "password") == 0 && option->val)
            password = option->val;
    }
    PQconninfoFree(options);
    return password;
}

} // namespace

PostgresConnection::Result::~Result() {
    PQclear(m_result);
}

int PostgresConnection::Result::rows() const {
    return PQntuples(m_result);
}

qint64 PostgresConnection::Result::changed() const {
    return QByteArray(PQcmdTuples(m_result)).toLongLong();
}

QString PostgresConnection::Result::text(int row, int column) const {
    return QString::fromUtf8(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}

qint64 PostgresConnection::Result::integer(int row, int column) const {
    return QByteArray(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column))
        .toLongLong();
}

QByteArray PostgresConnection::Result::bytes(int row, int column) const {
    // bytea comes as "\x" and the hex of its bytes.
    const QByteArray hex(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
    return QByteArray::fromHex(hex.mid(2));
}

bool PostgresConnection::Result::boolean(int row, int column) const {
    return PQgetvalue(m_result, row, column)[0] == 't';
}

PostgresConnection::PostgresConnection(const QString& uri)
    : m_shownUri(withoutPassword(uri)), m_password(passwordOf(uri)) {
    // What the URI says wins over these defaults: a server that does not answer is given up
    // on instead of waited for without end.
    const QByteArray conninfo = uri.toUtf8();
    const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"10", "vok-host", conninfo.constData(), nullptr};
    m_connection = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(m_connection) != CONNECTION_OK || !prepareSession()) {
        const QString reason = redacted(QString::fromUtf8(PQerrorMessage(m_connection)).trimmed());
        PQfinish(m_connection);
        throw StorageException(QStringLiteral("Cannot connect to the metadata database"),
                               m_shownUri, reason);
    }
    // The server's notices ("already exists, skipping") are not for the operator's terminal.
    PQsetNoticeProcessor(
        m_connection, [](void*, const char*) {}, nullptr);
}

bool PostgresConnection::prepareSession() {
    // Values are read as this class reads them, whatever the server's or the role's defaults.
    pg_result* result =
        PQexec(m_connection, "SET bytea_output = 'hex'; SET client_encoding = 'UTF8'");
    const bool prepared = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    m_serverProcess = PQbackendPID(m_connection);
    return prepared;
}

PostgresConnection::~PostgresConnection() {
    PQfinish(m_connection);
}

QString PostgresConnection::withoutPassword(const QString& uri) {
    for (const QLatin1String scheme :
         {QLatin1String("postgresql://"), QLatin1String("postgres://")}) {
        if (!uri.startsWith(scheme))
            continue;
        QString shown = uri;
        // postgresql://user:password@host/…: the user stays.
        const qsizetype start = scheme.size();
        qsizetype end = shown.indexOf(QRegularExpression(QStringLiteral("[/?#]")), start);
        if (end < 0)
            end = shown.size();
        const qsizetype at = shown.lastIndexOf(u'@', end - 1);
        if (at >= start) {
            const qsizetype colon = shown.indexOf(u':', start);
            if (colon >= 0 && colon < at)
                shown.remove(colon, at - colon);
        }
        // …?password=…&…: the other parameters stay.
        const qsizetype question = shown.indexOf(u'?');
        if (question >= 0) {
            QStringList parameters = shown.mid(question + 1).split(u'&');
            parameters.removeIf([](const QString& parameter) {
                return parameter.startsWith(QLatin1String("password="), Qt::CaseInsensitive);
            });
            shown.truncate(question);
            if (!parameters.isEmpty())
                shown += u'?' + parameters.join(u'&');
        }
        return shown;
    }
    // host=… password='…' …
    QString shown = uri;
    shown.remove(
        QRegularExpression(QStringLiteral(R"(\bpassword\s*=\s*('([^'\\]|\\.)*'|\S*)\s*)")));
    return shown.trimmed();
}

QString PostgresConnection::redacted(QString text) const {
    if (!m_password.isEmpty())
        text.replace(QString::fromUtf8(m_password), QStringLiteral("…"));
    return text;
}

void PostgresConnection::fail(pg_result* result) {
    const QByteArray state =
        result ? QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QByteArray();
    const QString reason = redacted(
        QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(m_connection))
            .trimmed());
    PQclear(result);
    // Class 08 is a connection's failure, 57P an administrator's shutdown, 53 a server out of
    // its resources: the storage failed, not what was asked of it.
    if (state == "53100")
        throw StorageFullException(QStringLiteral("No room left for the metadata"), m_shownUri,
                                   reason);
    if (PQstatus(m_connection) != CONNECTION_OK || state.isEmpty() || state.startsWith("08") ||
        state.startsWith("57P") || state.startsWith("53"))
        throw StorageException(QStringLiteral("Cannot use the metadata database"), m_shownUri,
                               reason);
    throw Exception(QStringLiteral("Metadata: ") + reason);
}

bool PostgresConnection::reconnect() {
    if (PQstatus(m_connection) == CONNECTION_OK)
        return true;
    PQreset(m_connection);
    return PQstatus(m_connection) == CONNECTION_OK && prepareSession();
}

PostgresConnection::Result PostgresConnection::run(const char* sql,
                                                   std::initializer_list<Value> values) {
    if (!reconnect())
        fail(nullptr);
    QList<const char*> texts;
    QList<int> lengths;
    for (const Value& value : values) {
        texts.append(value.text().constData());
        lengths.append(int(value.text().size()));
    }
    pg_result* result = PQexecParams(m_connection, sql, int(texts.size()), nullptr,
                                     texts.constData(), lengths.constData(), nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(result);
    return Result(result);
}

void PostgresConnection::execute(const char* sql) {
    if (!reconnect())
        fail(nullptr);
    pg_result* result = PQexec(m_connection, sql);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(result);
    PQclear(result);
}

void PostgresConnection::abandonTransaction() noexcept {
    if (PQstatus(m_connection) == CONNECTION_OK &&
        PQtransactionStatus(m_connection) != PQTRANS_IDLE)
        PQclear(PQexec(m_connection, "ROLLBACK"));
}

int PostgresConnection::socket() const {
    return PQsocket(m_connection);
}

bool PostgresConnection::takeNotifications(QList<int>& senders) {
    if (PQconsumeInput(m_connection) == 0)
        return false;
    while (PGnotify* notification = PQnotifies(m_connection)) {
        senders.append(notification->be_pid);
        PQfreemem(notification);
    }
    return true;
}

} // namespace vok::host
