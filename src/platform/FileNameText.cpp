#include "platform/FileNameText.h"

#include <QFile>
#include <QStringDecoder>

QString FileNameText::decode(QByteArrayView raw)
{
    // The same decoding as QFile::decodeName, less the dropping of a leading
    // byte-order mark (the encoder writes U+FEFF back as its bytes).
    QStringDecoder decoder(QStringDecoder::System,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(raw);
}

bool FileNameText::isText(QByteArrayView raw, QString *text)
{
    const QString decoded = decode(raw);
    const bool same = QFile::encodeName(decoded) == raw;
    if (text)
        *text = decoded;
    return same;
}
