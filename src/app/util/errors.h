#pragma once

#include <exception>
#include <string>

#include <QString>

namespace vok {

// Base of every error the app raises itself. displayText() is what the user sees wherever the
// error is shown or embedded in another message.
class Error : public std::exception {
public:
    explicit Error(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString& message() const { return m_message; }
    virtual QString displayText() const = 0;
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// A failure of a service: shown as "Exception: <message>".
class Exception : public Error {
public:
    using Error::Error;
    QString displayText() const override { return QStringLiteral("Exception: ") + message(); }
};

// A time limit ran out: shown as "TimeoutException: <message>".
class TimeoutException : public Error {
public:
    using Error::Error;
    QString displayText() const override {
        return QStringLiteral("TimeoutException: ") + message();
    }
};

// Malformed JSON text; the message is the parser's.
class FormatException : public Error {
public:
    using Error::Error;
    QString displayText() const override { return QStringLiteral("FormatException: ") + message(); }
};

// A value of the wrong JSON type where a document has a fixed shape.
class TypeError : public Error {
public:
    using Error::Error;
    QString displayText() const override { return message(); }
};

// A file or folder operation failed. message() is the failure itself, without the path or
// the operating system's details, which displayText() adds.
class FileSystemException : public Error {
public:
    FileSystemException(QString message, QString path, QString osError = {})
        : Error(std::move(message)), m_path(std::move(path)), m_osError(std::move(osError)) {}
    const QString& path() const { return m_path; }
    QString displayText() const override;

private:
    QString m_path;
    QString m_osError;
};

// The display text of whatever was caught: one of ours, a standard exception or anything else.
QString displayText(const std::exception_ptr& error);

// An operating system error number as FileSystemException shows it: "<text>, errno = <number>".
QString osErrorText(int error);

} // namespace vok
