/*
 * Checks the upload vocabulary: the raw strings that UploadMethod and UploadSource cases convert
 * to and from, the texts that UploadError kinds show, and the code that Uploader::errorCode picks
 * from an error and its file. The error-code cases are table-driven, and each row holds its error
 * behind a shared_ptr to std::exception so unrelated error types fit in one column.
 */
#include "TestMain.h"

#include "services/api/EndpointError.h"
#include "upload/CancellationError.h"
#include "upload/UploadError.h"
#include "upload/UploadMethod.h"
#include "upload/UploadSource.h"
#include "upload/Uploader.h"

#include <memory>

// Registers the pointer type so QTest can store it in a data column and QFETCH can read it back.
Q_DECLARE_METATYPE(std::shared_ptr<std::exception>)

class TestUploadVocabulary : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void methodRawValues()
    {
        const QList<std::pair<UploadMethod, QString>> table = {
            {UploadMethod::dragAndDrop, "drag-and-drop"},     {UploadMethod::filePicker, "file-picker"},
            {UploadMethod::folderStreaming, "folder-streaming"}, {UploadMethod::captureOne, "capture-one"},
            {UploadMethod::cameraStreaming, "camera-streaming"},
        };
        // Each pair is checked both ways, so a mismatch in either the printer or the parser fails
        // the test.
        for (const auto &[method, raw] : table) {
            QCOMPARE(rawValue(method), raw);
            QCOMPARE(uploadMethodFromRawValue(raw), method);
        }
        // Parsing is exact: another capitalisation, or the camel-case identifier itself, gives
        // nullopt rather than a near match.
        QCOMPARE(uploadMethodFromRawValue("Drag-And-Drop"), std::nullopt);
        QCOMPARE(uploadMethodFromRawValue("dragAndDrop"), std::nullopt);
    }

    void sourceRawValues()
    {
        const QList<std::pair<UploadSource, QString>> table = {
            {UploadSource::local, "local"},
            {UploadSource::googleDrive, "google-drive"},
            {UploadSource::dropbox, "dropbox"},
            {UploadSource::oneDrive, "one-drive"},
        };
        for (const auto &[source, raw] : table) {
            QCOMPARE(rawValue(source), raw);
            QCOMPARE(uploadSourceFromRawValue(raw), source);
        }
        QCOMPARE(uploadSourceFromRawValue("Local"), std::nullopt);
    }

    void errorTexts()
    {
        // Only the wrapped error's message follows the fixed prefix; its domain and code do not
        // appear in the text.
        QCOMPARE(UploadError::fileReadError({"POSIX", 13, "Permission denied"}).description(),
                 QString("Failed to read file: Permission denied"));
        QCOMPARE(UploadError::noGallerySelected().description(),
                 QString("No gallery selected. Please select a gallery before uploading."));
        QCOMPARE(UploadError::insufficientPermissions().description(),
                 QString("You don't have permission to upload files to this gallery."));
        QCOMPARE(UploadError::s3UploadFailed().description(), QString("Failed to upload file to S3."));
        QCOMPARE(UploadError::missingETag().description(), QString("Missing ETag from S3 upload response."));
        // This one is read through what(), so the std::exception text must carry the same
        // sentence.
        QCOMPARE(QString::fromUtf8(UploadError::fileNotFound().what()), QString("File not found at the specified path."));
    }

    void errorCodes_data()
    {
        QTest::addColumn<std::shared_ptr<std::exception>>("error");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("code");
        // Each row takes ownership of a freshly allocated error through the shared_ptr.
        const auto add = [](const char *name, std::exception *error, const char *file, const char *code) {
            QTest::newRow(name) << std::shared_ptr<std::exception>(error) << QString(file) << QString(code);
        };
        add("cancellation", new CancellationError, "/a/x.mov", "cancelled");
        // A transport-level cancel on a network reply counts as a cancellation, just like
        // CancellationError itself.
        add("cancelled transfer", new NetworkError(QNetworkReply::OperationCanceledError, "Operation canceled"),
            "/a/x.jpg", "cancelled");
        add("platform code -999", new GenericError("NSURLErrorDomain", -999, "cancelled"), "/a/x", "cancelled");
        add("no gallery", new UploadError(UploadError::noGallerySelected()), "/a/x.jpg", "invalid-state");
        add("no section", new UploadError(UploadError::noSectionSelected()), "/a/x.jpg", "invalid-state");
        add("permission", new UploadError(UploadError::insufficientPermissions()), "/a/x.jpg",
            "insufficient-permissions");
        add("missing file", new UploadError(UploadError::fileNotFound()), "/a/x.mov", "cant-read-file");
        add("unreadable file", new UploadError(UploadError::fileReadError({"POSIX", 5, "I/O error"})), "/a/x",
            "cant-read-file");
        // Every transfer-stage kind in this list maps to upload-failed; the rows are named by the
        // kind's number.
        for (const auto &kind : {UploadError::invalidUploadURL(), UploadError::s3UploadFailed(),
                                UploadError::invalidChunkIndex(), UploadError::chunkReadFailed(),
                                UploadError::missingETag(), UploadError::multipartCompletionFailed(),
                                UploadError::missingUploadId(), UploadError::missingOriginalKey()}) {
            QTest::addRow("transfer error %d", int(kind.kind()))
                << std::shared_ptr<std::exception>(new UploadError(kind)) << QString("/a/x.mov")
                << QString("upload-failed");
        }
        // For errors that are not upload kinds, the extension decides: CR2 in capitals still gives
        // upload-failed, while .mov or no extension gives invalid-file-type, so the extension must
        // match regardless of case.
        add("time-out, CR2 in capitals", new NetworkError(QNetworkReply::TimeoutError, "timed out"), "/a/IMG.CR2",
            "upload-failed");
        add("time-out, mov", new NetworkError(QNetworkReply::TimeoutError, "timed out"), "/a/clip.mov",
            "invalid-file-type");
        add("time-out, no extension", new NetworkError(QNetworkReply::TimeoutError, "timed out"), "/a/README",
            "invalid-file-type");
        add("API error, dng", new EndpointError(EndpointError::httpError(500)), "/a/b.dng", "upload-failed");
        // jpgx must not pass as jpg, so the whole extension is compared, not a prefix of it.
        add("similar extension", new EndpointError(EndpointError::httpError(500)), "/a/b.jpgx", "invalid-file-type");
    }

    void errorCodes()
    {
        QFETCH(std::shared_ptr<std::exception>, error);
        QFETCH(QString, file);
        QFETCH(QString, code);
        // errorCode sees only a std::exception, so it must tell the concrete error type apart
        // itself.
        QCOMPARE(Uploader::errorCode(*error, QUrl::fromLocalFile(file)), code);
    }
};

// Supplies main for this test class; the moc include below adds the Q_OBJECT code for a class
// defined in a .cpp file.
BRISVEL_TEST_MAIN(TestUploadVocabulary)
#include "tst_uploadvocabulary.moc"
