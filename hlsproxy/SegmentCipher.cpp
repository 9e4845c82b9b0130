/*
 * Runs segment data piece by piece through up to two chained OpenSSL contexts. The start methods
 * come first, then process for each piece, then finish once. The contexts hold incomplete blocks
 * between calls, so pieces may break anywhere but must come in order, and without finish the end
 * of an encrypted answer is missing. A decryption error sets a flag that stops both process and
 * finish until startSource is called again.
 */
#include "hlsproxy/SegmentCipher.h"

#include <QDebug>
#include <cstring>
#include <openssl/evp.h>

namespace quorin {

namespace {

constexpr int BlockBytes = 16;
constexpr qsizetype KeyBytes = 16;

const unsigned char *bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

// Room for size more bytes at the end of out, which grows (geometrically) only when it must.
unsigned char *appendRoom(QByteArray &out, qsizetype size)
{
    const qsizetype start = out.size();
    // Doubling saves a copy on each small append: with 990 of 1000 bytes used, 32 more reserve
    // 2000, not 1022.
    if (out.capacity() < start + size)
        out.reserve(qMax(start + size, 2 * out.capacity()));
    // The pointer is taken after this step because growing may move the data, and it holds only
    // until out next changes.
    out.resize(start + size);
    return reinterpret_cast<unsigned char *>(out.data()) + start;
}

} // namespace

void SegmentCipher::ContextDeleter::operator()(EVP_CIPHER_CTX *context) const
{
    EVP_CIPHER_CTX_free(context);
}

SegmentCipher::SegmentCipher()
    : m_playback(EVP_CIPHER_CTX_new())
    , m_source(EVP_CIPHER_CTX_new())
{
}

SegmentCipher::~SegmentCipher() = default;

bool SegmentCipher::startPlayback(const QByteArray &key, const QByteArray &iv)
{
    return m_playback && key.size() == KeyBytes && iv.size() == BlockBytes &&
           EVP_EncryptInit_ex(m_playback.get(), EVP_aes_128_cbc(), nullptr, bytes(key), bytes(iv)) == 1;
}

bool SegmentCipher::startSource(const QByteArray &key, const QByteArray &iv)
{
    // A caller must heed a false result: with m_sourceActive false, process takes its input as
    // already clear.
    m_sourceActive =
        m_source && key.size() == KeyBytes && iv.size() == BlockBytes &&
        EVP_DecryptInit_ex(m_source.get(), EVP_aes_128_cbc(), nullptr, bytes(key), bytes(iv)) == 1;
    m_sourceFailed = false;
    return m_sourceActive;
}

bool SegmentCipher::process(const char *source, qsizetype size, QByteArray &out)
{
    if (m_sourceFailed)
        return false;
    if (!m_sourceActive) {
        encrypt(source, size, out);
        return true;
    }
    // One block more than the input: decryption holds the last block back until it knows whether
    // it is the padding.
    if (m_plaintext.capacity() < size + BlockBytes)
        m_plaintext.reserve(size + BlockBytes);
    m_plaintext.resize(size + BlockBytes);
    int produced = 0;
    if (size > 0 &&
        EVP_DecryptUpdate(m_source.get(), reinterpret_cast<unsigned char *>(m_plaintext.data()), &produced,
                          reinterpret_cast<const unsigned char *>(source), int(size)) != 1) {
        m_sourceFailed = true;
        return false;
    }
    // The first 16 bytes of a keyed source leave produced at 0 and encrypt returns at once; the
    // next 16 release that held block.
    encrypt(m_plaintext.constData(), produced, out);
    return true;
}

bool SegmentCipher::finish(QByteArray &out)
{
    if (m_sourceFailed)
        return false;
    if (m_sourceActive) {
        unsigned char tail[2 * BlockBytes];
        int produced = 0;
        // Yields at most 15 bytes: the held block less its 1 to 16 bytes of padding.
        if (EVP_DecryptFinal_ex(m_source.get(), tail, &produced) != 1) {
            qWarning("HlsProxyServer: source AES-128 segment failed authentication/padding");
            m_sourceFailed = true;
            return false;
        }
        encrypt(reinterpret_cast<const char *>(tail), produced, out);
    }
    // A clear answer gets no padding, so nothing is left to add.
    if (m_clearPlayback)
        return true;
    // Padding fills up the last block, or adds a whole one when the data ends on a block boundary.
    // Of 100 plaintext bytes, 96 have gone out already; the last 4 leave here with 12 of padding.
    unsigned char *room = appendRoom(out, BlockBytes);
    int produced = 0;
    if (EVP_EncryptFinal_ex(m_playback.get(), room, &produced) != 1)
        produced = 0;
    out.resize(out.size() - BlockBytes + produced);
    return true;
}

void SegmentCipher::encrypt(const char *plaintext, qsizetype size, QByteArray &out)
{
    if (size <= 0)
        return;
    if (m_clearPlayback) {
        std::memcpy(appendRoom(out, size), plaintext, size_t(size));
        return;
    }
    // CBC encryption may release one block more than it is given, from what it held before.
    unsigned char *room = appendRoom(out, size + BlockBytes);
    int produced = 0;
    if (EVP_EncryptUpdate(m_playback.get(), room, &produced,
                          reinterpret_cast<const unsigned char *>(plaintext), int(size)) != 1)
        produced = 0;
    // Gives back the room not written. For 20 bytes with nothing held before, 36 are set aside, 16
    // are written and 4 wait in the context, so out grows by 16.
    out.resize(out.size() - (size + BlockBytes) + produced);
}

} // namespace quorin
