#include "services/account/Pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

QString Pkce::generateCodeVerifier()
{
    // A byte maps onto the 66 characters only below 198 (3 × 66): bytes above
    // would favour the first characters, so they are drawn again.
    constexpr int alphabetSize = 66;
    constexpr int acceptBelow = (256 / alphabetSize) * alphabetSize;
    static_assert(acceptBelow == 198);
    Q_ASSERT(verifierAlphabet.size() == alphabetSize);

    QString verifier;
    verifier.reserve(verifierLength);
    QRandomGenerator *source = QRandomGenerator::system();
    while (verifier.size() < verifierLength) {
        quint32 word = source->generate();
        for (int i = 0; i < 4 && verifier.size() < verifierLength; ++i, word >>= 8) {
            const int byte = int(word & 0xff);
            if (byte < acceptBelow)
                verifier.append(verifierAlphabet.at(byte % alphabetSize));
        }
    }
    return verifier;
}

QString Pkce::generateCodeChallenge(const QString &verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
