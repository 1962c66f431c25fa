#pragma once

#include <QByteArray>
#include <zlib.h>

// Bodies compressed as a server may send them although it was asked for the
// bytes as they are.
namespace Compressed {

// windowBits as zlib takes them: 15 + 16 gzip, 15 zlib-wrapped ("deflate"
// as meant), -15 the bare stream (as some servers send "deflate").
inline QByteArray compress(const QByteArray &data, int windowBits)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

inline QByteArray gzip(const QByteArray &data) { return compress(data, 15 + 16); }

// A gzip stream written a piece at a time, each piece flushed so that it can
// be unpacked as it arrives, never finished (an endless answer).
class GzipWriter
{
public:
    GzipWriter() { deflateInit2(&m_stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY); }
    ~GzipWriter() { deflateEnd(&m_stream); }
    GzipWriter(const GzipWriter &) = delete;
    GzipWriter &operator=(const GzipWriter &) = delete;

    QByteArray next(const QByteArray &data)
    {
        QByteArray out(int(deflateBound(&m_stream, uLong(data.size()))) + 64, '\0');
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        m_stream.avail_in = uInt(data.size());
        m_stream.next_out = reinterpret_cast<Bytef *>(out.data());
        m_stream.avail_out = uInt(out.size());
        deflate(&m_stream, Z_SYNC_FLUSH);
        out.resize(out.size() - qsizetype(m_stream.avail_out));
        return out;
    }

private:
    z_stream m_stream{};
};
inline QByteArray zlibDeflate(const QByteArray &data) { return compress(data, 15); }
inline QByteArray rawDeflate(const QByteArray &data) { return compress(data, -15); }

} // namespace Compressed
