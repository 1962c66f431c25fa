/*
 * Serves the presigned storage and parses the form bodies it receives. Every part PUT and form
 * POST reaches onRequest, which logs its path in arrival order and asks answerFor for a reply.
 * answerFor takes the path's queued one-shot answer first, then a standing status or drop, and
 * only then stores the part or form as usual. onRequest sends the reply at once or parks it in the
 * held list, from which releaseOldest, release and refuseHeld send it later. Body stalls are
 * handed to the underlying service through stallBodyAfter, which runs on each request head.
 */
#include "StorageFake.h"

// Every early return leaves wellFormed false. The content type must begin with
// "multipart/form-data;" and carry a boundary parameter.
ParsedForm ParsedForm::parse(const QByteArray &contentType, const QByteArray &body)
{
    ParsedForm form;
    const QByteArray marker = "boundary=";
    const int at = contentType.indexOf(marker);
    if (!contentType.startsWith("multipart/form-data;") || at < 0)
        return form;
    QByteArray value = contentType.mid(at + marker.size());
    // The boundary may be quoted (Qt's own form bodies quote it).
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);
    const QByteArray boundary = "--" + value;
    const QByteArray end = boundary + "--\r\n";
    // The body must open with the boundary line and close with CRLF plus the end marker; anything
    // else is rejected before the part loop.
    if (!body.startsWith(boundary + "\r\n") || !body.endsWith("\r\n" + end))
        return form;

    qsizetype position = 0;
    bool sawFile = false;
    for (;;) {
        // The end marker only counts as well formed at the very end of the body; one met earlier,
        // inside a part's content, leaves wellFormed false.
        if (body.mid(position, end.size()) == end) {
            form.wellFormed = position + end.size() == body.size();
            form.fileIsLast = sawFile;
            return form;
        }
        if (body.mid(position, boundary.size() + 2) != boundary + "\r\n")
            return form;
        position += boundary.size() + 2;
        const qsizetype headEnd = body.indexOf("\r\n\r\n", position);
        if (headEnd < 0)
            return form;
        // Splitting on LF leaves a trailing CR on each header, which trimmed() removes below.
        const QList<QByteArray> headers = body.mid(position, headEnd - position).split('\n');
        position = headEnd + 4;
        // The part's content runs to the CRLF before the next boundary line.
        const qsizetype next = body.indexOf("\r\n" + boundary, position);
        if (next < 0)
            return form;
        const QByteArray content = body.mid(position, next - position);
        // Only the CRLF is skipped, so the next pass starts on the boundary line or the end
        // marker.
        position = next + 2;

        QByteArray name, fileName, type;
        bool hasFileName = false;
        for (QByteArray header : headers) {
            header = header.trimmed();
            if (header.startsWith("Content-Disposition: form-data; ")) {
                // 32 is the length of the "Content-Disposition: form-data; " prefix, so only the
                // parameters remain.
                for (QByteArray item : header.mid(32).split(';')) {
                    item = item.trimmed();
                    if (item.startsWith("name=\"") && item.endsWith('"'))
                        name = item.mid(6, item.size() - 7);
                    else if (item.startsWith("filename=\"") && item.endsWith('"')) {
                        fileName = item.mid(10, item.size() - 11);
                        hasFileName = true;
                    }
                }
            } else if (header.startsWith("Content-Type: ")) {
                type = header.mid(14);
            }
        }
        if (hasFileName) {
            // A second file part stops parsing, as does any field after the file.
            if (sawFile)
                return form;
            sawFile = true;
            form.fileFieldName = name;
            form.fileName = fileName;
            form.fileContentType = type;
            form.fileBytes = content;
        } else {
            if (sawFile)
                return form; // a field after the file
            form.fields.append({name, content});
        }
    }
}

StorageFake::StorageFake(QObject *parent)
    : QObject(parent)
{
    // Both routes share one deferred handler, so each reply can be held back.
    const auto handler = [this](const RecordedRequest &request, std::shared_ptr<PendingReply> reply) {
        onRequest(request, std::move(reply));
    };
    m_service.routeDeferred("PUT", QStringLiteral("/parts/*"), handler);
    m_service.routeDeferred("POST", QStringLiteral("/form/*"), handler);
    // Runs on each request head. It counts the start and takes the path's next stall limit, with
    // -1 meaning the whole body is read. Stalled heads are also logged in the arrival order.
    m_service.stallBodyAfter = [this](const RecordedRequest &head) -> qint64 {
        ++m_started[head.path];
        QList<qint64> &stalls = m_bodyStalls[head.path];
        if (stalls.isEmpty())
            return -1;
        ++m_stalledBodies;
        m_arrivals.append(head.path);
        return stalls.takeFirst();
    };
}

StorageFake::~StorageFake() = default;

QString StorageFake::partUrl(const QString &object, int partNumber) const
{
    // The first arg() fills %1 and %2, and the later ones fill %3 and %4. partUrl("a", 2) gives
    // "<base>/parts/a/2?<signature query>".
    return QStringLiteral("%1/parts/%2/%3?%4").arg(baseUrl().toString(), object).arg(partNumber).arg(signatureQuery());
}

QStringList StorageFake::partUrls(const QString &object, int count) const
{
    QStringList urls;
    for (int n = 1; n <= count; ++n)
        urls << partUrl(object, n);
    return urls;
}

QString StorageFake::formUrl(const QString &object) const
{
    return QStringLiteral("%1/form/%2?%3").arg(baseUrl().toString(), object, signatureQuery());
}

QByteArray StorageFake::assembled(const QString &object) const
{
    QByteArray bytes;
    // m_parts is a QMap keyed by part number, so parts join in ascending number whatever order
    // they came in. A missing number is simply skipped.
    for (const QByteArray &part : m_parts.value(object))
        bytes += part;
    return bytes;
}

QString StorageFake::etagFor(const QString &object, int partNumber) const
{
    return QStringLiteral("etag-%1-%2").arg(object).arg(partNumber);
}

void StorageFake::forget(const QString &object)
{
    m_parts.remove(object);
    m_forms.remove(object);
}

void StorageFake::failNext(const QString &path, int status, int times)
{
    // Each failure is queued separately; a `times` of zero or less queues nothing.
    for (int i = 0; i < times; ++i)
        m_scripts[path].next.append(FakeResponse::text(status, "scripted failure"));
}

void StorageFake::omitETagNext(const QString &path, int times)
{
    // A plain 200 with no ETag header.
    for (int i = 0; i < times; ++i)
        m_scripts[path].next.append(FakeResponse::text(200));
}

void StorageFake::delayNext(const QString &path, int delayMs)
{
    FakeResponse response;
    // answerFor treats -1 as "delay only" and goes on to build the normal answer with this delay.
    response.status = -1; // the normal answer, later
    response.delayMs = delayMs;
    m_scripts[path].next.append(response);
}

void StorageFake::dropNext(const QString &path)
{
    m_scripts[path].next.append(FakeResponse::drop());
}

void StorageFake::stallAnswerNext(const QString &path)
{
    m_scripts[path].next.append(FakeResponse::hang());
}

void StorageFake::stallBodyNext(const QString &path, qint64 afterBytes)
{
    m_bodyStalls[path].append(afterBytes);
}

void StorageFake::alwaysAnswer(const QString &path, int status)
{
    // Only applies while the path's one-shot queue is empty; it also wins over alwaysDrop.
    m_scripts[path].always = status;
}

void StorageFake::alwaysDrop(const QString &path)
{
    m_scripts[path].alwaysDrop = true;
}

void StorageFake::answerNormally(const QString &path)
{
    // Queued one-shot answers are left in place.
    m_scripts[path].always.reset();
    m_scripts[path].alwaysDrop = false;
}

FakeResponse StorageFake::answerFor(const RecordedRequest &request)
{
    const QString path = request.path;
    // operator[] adds an empty script for every path seen.
    Script &script = m_scripts[path];
    int delayMs = 0;
    if (!script.next.isEmpty()) {
        const FakeResponse scripted = script.next.takeFirst();
        if (scripted.status != -1)
            return scripted;
        delayMs = scripted.delayMs;
    } else if (script.always) {
        return FakeResponse::text(*script.always, "refused");
    } else if (script.alwaysDrop) {
        return FakeResponse::drop();
    }

    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    FakeResponse response;
    response.delayMs = delayMs;
    if (segments.value(0) == QLatin1String("parts") && segments.size() == 3) {
        const QString object = segments[1];
        const int number = segments[2].toInt();
        // A resent part overwrites the earlier copy.
        m_parts[object][number] = request.body;
        response.status = 200;
        response.headers = {{"ETag", '"' + etagFor(object, number).toUtf8() + '"'}};
        return response;
    }
    if (segments.value(0) == QLatin1String("form") && segments.size() == 2) {
        m_forms.insert(segments[1], ParsedForm::parse(request.header("content-type"), request.body));
        // The form is kept even when it failed to parse; acceptForm sees it only after it is
        // stored.
        response.status = acceptForm ? acceptForm(segments[1]) : 204;
        return response;
    }
    // Paths of any other shape, such as "/parts/a", get 404.
    return FakeResponse::text(404, "no such storage address");
}

void StorageFake::onRequest(const RecordedRequest &request, std::shared_ptr<PendingReply> reply)
{
    // The answer is computed at arrival, so scripts are used up then, not when a held reply is
    // released.
    m_arrivals.append(request.path);
    const FakeResponse response = answerFor(request);
    // A path given to holdPath is held even while holding is off.
    if (!m_holding && !m_heldPathsOnly.contains(request.path)) {
        reply->send(response);
        return;
    }
    m_held.append({request.path, response, std::move(reply)});
    // Peaks are only raised when something is held.
    updatePeaks();
    Q_EMIT requestHeld(request.path);
}

void StorageFake::updatePeaks()
{
    m_peakHeld = qMax(m_peakHeld, int(m_held.size()));
    // The count for each tracked prefix is worked out again over the whole held list.
    for (auto it = m_peakByPrefix.begin(); it != m_peakByPrefix.end(); ++it) {
        int count = 0;
        for (const Held &held : m_held)
            count += held.path.startsWith(it.key()) ? 1 : 0;
        it.value() = qMax(it.value(), count);
    }
}

void StorageFake::setHolding(bool holding)
{
    m_holding = holding;
    // Turning holding off sends everything held, including the answers held through holdPath.
    if (!holding)
        releaseAll();
}

QStringList StorageFake::heldPaths() const
{
    QStringList paths;
    for (const Held &held : m_held)
        paths << held.path;
    return paths;
}

void StorageFake::releaseOldest(int count)
{
    // A count larger than the list just empties it.
    for (int i = 0; i < count && !m_held.isEmpty(); ++i) {
        Held held = m_held.takeFirst();
        held.reply->send(held.response);
    }
}

void StorageFake::releaseAll()
{
    releaseOldest(int(m_held.size()));
}

void StorageFake::refuseHeld(int status)
{
    // m_held is emptied first, and then each reply gets a bare text status in place of its
    // computed answer.
    const QList<Held> held = std::exchange(m_held, {});
    for (const Held &one : held)
        one.reply->send(FakeResponse::text(status));
}

bool StorageFake::release(const QString &path)
{
    for (int i = 0; i < m_held.size(); ++i) {
        // Only the oldest held answer of that path is sent.
        if (m_held[i].path == path) {
            Held held = m_held.takeAt(i);
            held.reply->send(held.response);
            return true;
        }
    }
    return false;
}
