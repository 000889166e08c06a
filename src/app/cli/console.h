#pragma once

#include <memory>

#include <QIODevice>
#include <QString>
#include <QStringList>

namespace vok {

// Standard output and standard error of the vok command, and what it knows about the terminal
// behind standard output. Every text written goes through redact(), so that an API key that a
// service echoes, or that ends up in an error text, is never printed; the one way past it is
// showSecretOnTerminal.
class Console {
public:
    struct Terminal {
        bool isTerminal = false;       // standard output is a terminal
        bool colors = false;           // and colours are wanted (NO_COLOR is not set)
        bool sharedWithErrors = false; // standard error writes to a terminal too
        int columns = 80;
        int rows = 24;
    };

    // out and err stay owned by the caller and must outlive the console.
    Console(QIODevice* out, QIODevice* err, Terminal terminal);

    // The process's own streams, with the terminal of standard output as the system reports it.
    static std::unique_ptr<Console> forProcess();

    const Terminal& terminal() const { return m_terminal; }
    bool isTerminal() const { return m_terminal.isTerminal; }

    // Writes text as it is (no line break added) and flushes it, so that a reader of a pipe
    // sees every line as soon as it is made.
    void out(const QString& text);
    void err(const QString& text);
    // One line on standard error: "vok: " and message.
    void error(const QString& message);

    // A text that must never be printed; from now on it shows as "***" wherever it would appear.
    void addSecret(const QString& secret);
    QString redact(QString text) const;
    // Writes secret and a line break to standard output past the redaction, when standard output
    // is a terminal: for a secret that the user would lose unless shown it now. Writes nothing
    // and gives false otherwise, since a pipe or a file may end up in a log.
    bool showSecretOnTerminal(const QString& secret);

    static inline const QString kRedacted = QStringLiteral("***");

private:
    void write(QIODevice* device, const QString& text);

    QIODevice* m_out;
    QIODevice* m_err;
    Terminal m_terminal;
    QStringList m_secrets;
    // The process's streams, when forProcess made the console.
    std::unique_ptr<QIODevice> m_ownedOut;
    std::unique_ptr<QIODevice> m_ownedErr;
};

} // namespace vok
