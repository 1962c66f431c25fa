/*
 * Turns upload failures into error info and into short, user-facing reasons. info() maps each Kind
 * to fixed text, with the kind's enum position as the error code. The small factories give the
 * domains that fileReadError carries as its underlying cause. unreadableReason and commonCause
 * inspect a caught exception by its dynamic type. uploadErrorKindOf and mayBeStoredFailure test a
 * stored exception_ptr by rethrowing it and catching the wanted type.
 */
#include "upload/UploadError.h"

#include <cerrno>
#include <cstring>

ErrorInfo UploadError::info() const
{
    QString text;
    switch (m_kind) {
    case Kind::fileReadError:
        // Only this kind includes its underlying cause; every other kind has fixed text and
        // ignores m_underlying.
        text = QStringLiteral("Failed to read file: ") + m_underlying.description;
        break;
    case Kind::noGallerySelected:
        text = QStringLiteral("No gallery selected. Please select a gallery before uploading.");
        break;
    case Kind::noSectionSelected:
        text = QStringLiteral("No section selected. Please select a section before uploading.");
        break;
    case Kind::insufficientPermissions:
        text = QStringLiteral("You don't have permission to upload files to this gallery.");
        break;
    case Kind::fileNotFound:
        text = QStringLiteral("File not found at the specified path.");
        break;
    case Kind::invalidUploadURL:
        text = QStringLiteral("Invalid upload URL received from server.");
        break;
    case Kind::s3UploadFailed:
        text = QStringLiteral("Failed to upload file to S3.");
        break;
    case Kind::invalidChunkIndex:
        text = QStringLiteral("Invalid chunk index for file read.");
        break;
    case Kind::chunkReadFailed:
        text = QStringLiteral("Failed to read chunk from file.");
        break;
    case Kind::missingETag:
        text = QStringLiteral("Missing ETag from S3 upload response.");
        break;
    case Kind::multipartCompletionFailed:
        text = QStringLiteral("Failed to complete multipart upload.");
        break;
    case Kind::missingUploadId:
        text = QStringLiteral("Missing upload ID for multipart upload.");
        break;
    case Kind::missingOriginalKey:
        text = QStringLiteral("Missing original key for multipart upload.");
        break;
    }
    // The code is the enum's position, so fileReadError gives 0 and missingOriginalKey gives 12;
    // reordering or inserting kinds changes the codes that callers see.
    return {QStringLiteral("Brisvel.UploadError"), int(m_kind), text};
}

ErrorInfo posixErrorInfo(int errorNumber)
{
    // The domain string "POSIX" is what unreadableReason and UploadReporter::fileAlertMessage
    // compare against to recognise system errors; the text is strerror's message, decoded from the
    // local 8-bit encoding.
    return {QStringLiteral("POSIX"), errorNumber, QString::fromLocal8Bit(std::strerror(errorNumber))};
}

ErrorInfo fileChangedErrorInfo()
{
    // Callers shown here tell this apart by its domain alone; the code 1 is never compared.
    return {QStringLiteral("Brisvel.FileChanged"), 1, QStringLiteral("The file changed while it was being uploaded.")};
}

ErrorInfo notRegularFileErrorInfo()
{
    return {QStringLiteral("Brisvel.NotRegularFile"), 1, QStringLiteral("The item is not a regular file.")};
}

QString unreadableReason(const std::exception &error)
{
    // A non-UploadError, such as a network failure, is never reported as unreadable.
    const auto *upload = dynamic_cast<const UploadError *>(&error);
    if (!upload)
        return {};
    // fileNotFound carries no underlying cause, so it is checked before the fileReadError test
    // below.
    if (upload->kind() == UploadError::Kind::fileNotFound)
        return QStringLiteral("not found on disk");
    if (upload->kind() != UploadError::Kind::fileReadError)
        return {};
    const ErrorInfo &why = upload->underlying();
    // Checked before the POSIX test because this cause has its own domain; a changed file, also
    // with its own domain, falls through to the empty result two lines on.
    if (why.domain == notRegularFileErrorInfo().domain)
        return QStringLiteral("not a regular file");
    if (why.domain != QLatin1String("POSIX"))
        return {};
    // For example, fileReadError(posixErrorInfo(EACCES)) gives "no permission to read it"; any
    // POSIX code other than these three returns the system's own message.
    if (why.code == EACCES || why.code == EPERM)
        return QStringLiteral("no permission to read it");
    if (why.code == ENOENT)
        return QStringLiteral("not found on disk");
    return why.description;
}

QString commonCause(const std::exception &error)
{
    const auto *network = dynamic_cast<const NetworkError *>(&error);
    // A may-be-stored failure is left out even when its code is in the proxy range.
    if (!network || mayBeStoredFailure(error))
        return {};
    // Qt's proxy errors: ProxyConnectionRefusedError (101) to UnknownProxyError (199).
    const int code = int(network->code());
    // Inclusive range: code 150 returns the error's description, while a code such as 99 returns
    // empty.
    if (code < int(QNetworkReply::ProxyConnectionRefusedError) || code > int(QNetworkReply::UnknownProxyError))
        return {};
    return network->description();
}

std::optional<UploadError::Kind> uploadErrorKindOf(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        // An exception_ptr does not expose its type, so it is rethrown and caught by type; a null
        // pointer returns early, because rethrowing null is not allowed.
        std::rethrow_exception(error);
    } catch (const UploadError &e) {
        return e.kind();
    } catch (...) {
    }
    return std::nullopt;
}

bool mayBeStoredFailure(const std::exception &error)
{
    // Subclasses of MayBeStoredError also count.
    return dynamic_cast<const MayBeStoredError *>(&error) != nullptr;
}

bool mayBeStoredFailure(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        // Rethrown for the same reason as in uploadErrorKindOf; every other exception type gives
        // false.
        std::rethrow_exception(error);
    } catch (const MayBeStoredError &) {
        return true;
    } catch (...) {
        return false;
    }
}
