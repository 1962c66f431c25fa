#pragma once

#include <QString>
#include <exception>
#include <string>

// What the error reporting and the alerts need of any failure: a domain, a code
// and a user-facing description (the platform's error triple).
struct ErrorInfo
{
    QString domain;
    int code = 0;
    QString description;
};

// Base of the program's thrown errors. Subclasses give their description and,
// where they have one, their own domain and code.
class AppError : public std::exception
{
public:
    virtual ErrorInfo info() const = 0;
    QString description() const { return info().description; }
    const char *what() const noexcept override;

private:
    mutable std::string m_what;
};

// A failure described only by its three values (errors built in place, such as
// the live folder's "FolderMonitoring" error, or errors decoded from elsewhere).
class GenericError : public AppError
{
public:
    GenericError(QString domain, int code, QString description)
        : m_info{std::move(domain), code, std::move(description)}
    {
    }
    ErrorInfo info() const override { return m_info; }

private:
    ErrorInfo m_info;
};

// Any exception as error info: AppError subclasses keep theirs, other standard
// exceptions become domain "std" with their what() text.
ErrorInfo errorInfoOf(const std::exception &error);
ErrorInfo errorInfoOf(const std::exception_ptr &error);
