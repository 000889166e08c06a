#pragma once

#include <atomic>
#include <initializer_list>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QString>

struct pg_conn;
struct pg_result;

namespace vok::host {

// One connection to a PostgreSQL server through libpq, given by a connection URI (or a
// "key=value" string). Every statement with values sends them apart from its text. A password
// in the URI is used but never shown: failures name the URI without it, and a server's message
// that quotes it has it taken out. A failure to reach the server throws StorageException; a
// full disk there, StorageFullException; any other failure, Exception. Not for two threads at
// once.
class PostgresConnection {
public:
    // A value sent with a statement: text, a whole number, or bytes (for a bytea column).
    class Value {
    public:
        Value(const QString& text) : m_text(text.toUtf8()) {}
        Value(qint64 number) : m_text(QByteArray::number(number)) {}
        Value(const QByteArray& bytes) : m_text("\\x" + bytes.toHex()) {}
        const QByteArray& text() const { return m_text; }

    private:
        QByteArray m_text;
    };

    // The rows a statement gave, in text form.
    class Result {
    public:
        explicit Result(pg_result* result) : m_result(result) {}
        ~Result();
        Result(Result&& other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}
        Result(const Result&) = delete;
        Result& operator=(const Result&) = delete;
        Result& operator=(Result&&) = delete;

        int rows() const;
        // How many rows an INSERT, UPDATE or DELETE touched.
        qint64 changed() const;
        QString text(int row, int column) const;
        qint64 integer(int row, int column) const;
        // A bytea column.
        QByteArray bytes(int row, int column) const;
        bool boolean(int row, int column) const;

    private:
        pg_result* m_result;
    };

    // Connects. Throws StorageException when the server cannot be reached or refuses.
    explicit PostgresConnection(const QString& uri);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // Runs one statement with its values ($1, $2, …). Connects again first when the
    // connection was lost.
    Result run(const char* sql, std::initializer_list<Value> values = {});
    // Runs statements without values, as one string (a schema's text).
    void execute(const char* sql);

    // Runs body (which gives a value) as one transaction: committed when it returns, rolled
    // back when it throws.
    template <typename Body> auto transaction(Body&& body) {
        run("BEGIN");
        try {
            auto outcome = body();
            run("COMMIT");
            return outcome;
        } catch (...) {
            abandonTransaction();
            throw;
        }
    }

    // Whether the connection is up; connects again when it was lost. Never throws.
    bool reconnect();
    // The socket to wait on for notifications, -1 without a connection.
    int socket() const;
    // Reads what the server sent; gives the server processes (their ids) that sent each
    // notification that arrived. False when the connection is lost.
    bool takeNotifications(QList<int>& senders);
    // The id of the server process of this connection, readable from any thread.
    int serverProcess() const { return m_serverProcess.load(); }

    // The URI as it may be shown: without a password.
    const QString& shownUri() const { return m_shownUri; }
    static QString withoutPassword(const QString& uri);

private:
    // Sets what every session of this class needs; false when the server refused.
    bool prepareSession();
    [[noreturn]] void fail(pg_result* result);
    void abandonTransaction() noexcept;
    QString redacted(QString text) const;

    pg_conn* m_connection = nullptr;
    QString m_shownUri;
    QByteArray m_password;
    std::atomic<int> m_serverProcess{0};
};

} // namespace vok::host
