#pragma once

#include "platform/AppError.h"
#include "services/api/EndpointError.h"

#include <exception>
#include <optional>

// The failures the upload engine raises itself, each with its user-facing text.
class UploadError : public AppError
{
public:
    enum class Kind {
        fileReadError,
        noGallerySelected,
        noSectionSelected,
        insufficientPermissions,
        fileNotFound,
        invalidUploadURL,
        s3UploadFailed,
        invalidChunkIndex,
        chunkReadFailed,
        missingETag,
        multipartCompletionFailed,
        missingUploadId,
        missingOriginalKey,
    };

    // `underlying` is the system's failure (an unreadable attribute, a file that
    // cannot be opened).
    static UploadError fileReadError(const ErrorInfo &underlying) { return UploadError(Kind::fileReadError, underlying); }
    static UploadError noGallerySelected() { return UploadError(Kind::noGallerySelected); }
    static UploadError noSectionSelected() { return UploadError(Kind::noSectionSelected); }
    static UploadError insufficientPermissions() { return UploadError(Kind::insufficientPermissions); }
    static UploadError fileNotFound() { return UploadError(Kind::fileNotFound); }
    static UploadError invalidUploadURL() { return UploadError(Kind::invalidUploadURL); }
    static UploadError s3UploadFailed() { return UploadError(Kind::s3UploadFailed); }
    static UploadError invalidChunkIndex() { return UploadError(Kind::invalidChunkIndex); }
    static UploadError chunkReadFailed() { return UploadError(Kind::chunkReadFailed); }
    static UploadError missingETag() { return UploadError(Kind::missingETag); }
    static UploadError multipartCompletionFailed() { return UploadError(Kind::multipartCompletionFailed); }
    static UploadError missingUploadId() { return UploadError(Kind::missingUploadId); }
    static UploadError missingOriginalKey() { return UploadError(Kind::missingOriginalKey); }

    Kind kind() const { return m_kind; }
    const ErrorInfo &underlying() const { return m_underlying; }

    ErrorInfo info() const override;
    bool operator==(const UploadError &other) const { return m_kind == other.m_kind; }

private:
    explicit UploadError(Kind kind, ErrorInfo underlying = {}) : m_kind(kind), m_underlying(std::move(underlying)) {}
    Kind m_kind;
    ErrorInfo m_underlying;
};

// A transfer whose whole file went out and whose answer never came: the storage
// may have kept it, so sending it again unasked could store it twice.
class MayBeStoredError : public NetworkError
{
public:
    using NetworkError::NetworkError;
};

// The user's proxy refused to open the connection to the storage (its answer
// to CONNECT was a refusal): the same request gets the same answer, so it is
// not sent again.
class ProxyRefusedError : public NetworkError
{
public:
    using NetworkError::NetworkError;
};

// Whether the failure is a MayBeStoredError.
bool mayBeStoredFailure(const std::exception &error);
bool mayBeStoredFailure(const std::exception_ptr &error);

// The system's error for a failed file operation, as error info.
ErrorInfo posixErrorInfo(int errorNumber);

// The reason given with fileReadError when a file's size or modification time
// changed while it was being sent: what the storage holds matches no version of it.
ErrorInfo fileChangedErrorInfo();

// The reason given with fileReadError for a path that is not a regular file (a
// folder, a pipe, a device).
ErrorInfo notRegularFileErrorInfo();

// Why a file could not be read, in a few words ("not found on disk", "no
// permission to read it"), when that is what the failure says; empty for every
// other failure, a file that changed while it was sent included (sent again, it
// may well arrive).
QString unreadableReason(const std::exception &error);

// What stood in the way of the file rather than the file itself, in the words
// the user is told with what to do, when that is why it failed: the user's
// proxy could not be reached or refused the connection. Every file it stopped
// fails with the same words. Empty for every other failure.
QString commonCause(const std::exception &error);

// The kind of a stored UploadError; none for any other failure.
std::optional<UploadError::Kind> uploadErrorKindOf(const std::exception_ptr &error);
