#include "services/account/Pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {
QString randomText(const QString &alphabet, int length);
}

QString Pkce::generateCodeVerifier()
{
    return randomText(verifierAlphabet, verifierLength);
}

QString Pkce::generateState()
{
    return randomText(verifierAlphabet, 32);
}

namespace {
QString randomText(const QString &alphabet, int length)
{
    // A byte maps onto the 66 characters only below 198 (3 × 66): bytes above
    // would favour the first characters, so they are drawn again.
    constexpr int alphabetSize = 66;
    constexpr int acceptBelow = (256 / alphabetSize) * alphabetSize;
    static_assert(acceptBelow == 198);
    Q_ASSERT(alphabet.size() == alphabetSize);

    QString text;
    text.reserve(length);
    QRandomGenerator *source = QRandomGenerator::system();
    while (text.size() < length) {
        quint32 word = source->generate();
        for (int i = 0; i < 4 && text.size() < length; ++i, word >>= 8) {
            const int byte = int(word & 0xff);
            if (byte < acceptBelow)
                text.append(alphabet.at(byte % alphabetSize));
        }
    }
    return text;
}
} // namespace

QString Pkce::generateCodeChallenge(const QString &verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
