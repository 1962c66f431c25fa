#pragma once

#include <QByteArray>

// Ed25519 signatures over the exact bytes of the update feed.
namespace UpdateSignature {

constexpr int kPublicKeyBytes = 32;
constexpr int kSignatureBytes = 64;

// The raw public key from its base64 text; empty when the text is not base64
// of exactly 32 bytes.
QByteArray decodePublicKey(const QByteArray &base64);
// The raw signature from the detached signature file (base64 text, surrounding
// white space allowed); empty when it is anything else.
QByteArray decodeSignature(const QByteArray &file);

// True only when `signature` is a valid Ed25519 signature of `message` under
// `publicKey`. Keys or signatures of the wrong length never verify.
bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

} // namespace UpdateSignature
