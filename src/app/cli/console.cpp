/*
 * Writes the command's text to two devices and masks the registered secrets on the way. out, err
 * and error end in write, which redacts, encodes as UTF-8 and flushes; showSecretOnTerminal writes
 * to the device directly. A secret is masked only in text written after addSecret, so it has to be
 * registered before any text that could contain it.
 */
#include "cli/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include <QFile>

namespace vok {

Console::Console(QIODevice* out, QIODevice* err, Terminal terminal)
    : m_out(out), m_err(err), m_terminal(terminal) {}

std::unique_ptr<Console> Console::forProcess() {
    auto out = std::make_unique<QFile>();
    auto err = std::make_unique<QFile>();
    // Unbuffered: each write reaches the pipe at once, and nothing is lost when the process ends
    // through _exit on a second interrupt.
    out->open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    err->open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);

    Terminal terminal;
    terminal.isTerminal = ::isatty(STDOUT_FILENO) == 1;
    if (terminal.isTerminal) {
        // https://no-color.org: any value but the empty one turns colours off.
        terminal.colors = qEnvironmentVariableIsEmpty("NO_COLOR");
        terminal.sharedWithErrors = ::isatty(STDERR_FILENO) == 1;
        winsize size = {};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
            // A terminal may report a size of 0; the default of 80 by 24 then stays.
            if (size.ws_col > 0)
                terminal.columns = size.ws_col;
            if (size.ws_row > 0)
                terminal.rows = size.ws_row;
        }
    }
    // The console keeps plain pointers to the files. Moving the unique_ptrs into it afterwards
    // does not move the files themselves, so those pointers stay valid.
    auto console = std::make_unique<Console>(out.get(), err.get(), terminal);
    console->m_ownedOut = std::move(out);
    console->m_ownedErr = std::move(err);
    return console;
}

void Console::out(const QString& text) {
    write(m_out, text);
}

void Console::err(const QString& text) {
    write(m_err, text);
}

void Console::error(const QString& message) {
    write(m_err, QStringLiteral("vok: ") + message + QLatin1Char('\n'));
}

void Console::addSecret(const QString& secret) {
    // An empty text must stay out of the list: replace would match it at every position and fill
    // all output with the mask.
    if (!secret.isEmpty() && !m_secrets.contains(secret))
        m_secrets.append(secret);
}

QString Console::redact(QString text) const {
    for (const QString& secret : m_secrets)
        text.replace(secret, kRedacted);
    return text;
}

bool Console::showSecretOnTerminal(const QString& secret) {
    if (!m_terminal.isTerminal)
        return false;
    m_out->write(secret.toUtf8() + '\n');
    if (auto* file = qobject_cast<QFile*>(m_out))
        file->flush();
    return true;
}

void Console::write(QIODevice* device, const QString& text) {
    device->write(redact(text).toUtf8());
    if (auto* file = qobject_cast<QFile*>(device))
        file->flush();
}

} // namespace vok
