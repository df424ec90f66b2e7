#include "text_rows.h"

#include "memory_tuning.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <new>

namespace {

// Field ends are 32-bit offsets.
constexpr qsizetype MaxBytes = qsizetype(std::numeric_limits<std::uint32_t>::max());
// The first buffer of a text of unknown length.
constexpr qsizetype FirstCapacity = 64 * 1024;
// Room a copied field may write beyond its end (see appendBytes()).
constexpr qsizetype CopySlack = qsizetype(byte_scanning::FieldCopyBlock);
// The most bytes of UTF-8 one UTF-16 unit becomes.
constexpr qsizetype Utf8PerUnit = 3;

// A list is loaded again and again (every view and letter tab reloads it),
// and a fresh buffer costs a page fault per page on its first write, which
// on a virtual machine costs more than the whole download. So the buffers of
// a table replaced by one of about the same size are kept, one pair per kind
// of table, and the next table of that kind is built in them. They are not
// offered back to the kernel meanwhile: on a virtual machine that reclaims
// idle memory, such pages are gone within seconds and fault in again.
struct Spare
{
    QByteArray bytes;
    std::vector<std::uint32_t> ends;
};

std::mutex SpareMutex;
std::map<int, Spare> Spares; // by fields per row

// Below this a fresh buffer is cheap enough.
constexpr qsizetype WorthKeepingBytes = qsizetype(4) << 20;

bool IsAscii(QByteArrayView bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

TextRows& TextRows::operator=(TextRows&& other) noexcept
{
    if (this == &other)
        return *this;
    QByteArray bytes = std::exchange(m_bytes, std::move(other.m_bytes));
    std::vector<std::uint32_t> ends = std::exchange(m_ends, std::move(other.m_ends));
    m_fieldsPerRow = other.m_fieldsPerRow;
    m_charset = other.m_charset;
    m_buffer = std::exchange(other.m_buffer, nullptr);
    m_cut = std::exchange(other.m_cut, 0);
    m_pending = std::move(other.m_pending);
    m_text = std::exchange(other.m_text, nullptr);
    m_read = std::exchange(other.m_read, 0);
    m_size = std::exchange(other.m_size, 0);
    m_announcedCapacity = std::exchange(other.m_announcedCapacity, 0);

    // Kept only for a successor of about the same size: a list that shrank
    // gives its memory back.
    if (bytes.capacity() < WorthKeepingBytes || !bytes.isDetached() ||
        bytes.capacity() > 2 * std::max<qsizetype>(m_bytes.capacity(), 1))
        return *this;
    const std::lock_guard lock(SpareMutex);
    Spare& spare = Spares[m_fieldsPerRow];
    spare.bytes = std::move(bytes);
    spare.ends = std::move(ends);
    return *this;
}

QString TextRows::at(qsizetype row, int field) const
{
    const QByteArrayView b = bytes(row, field);
    if (m_charset == Charset::Latin1)
        return QString::fromLatin1(b);
    if (IsAscii(b))
        return QString::fromLatin1(b);
    // A byte order mark inside the answer is a character like any other.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(b);
}

FieldText TextRows::field(qsizetype row, int field) const
{
    FieldText text;
    const QByteArrayView b = bytes(row, field);
    if (m_charset == Charset::Latin1 || IsAscii(b)) {
        text.m_chars.resize(b.size());
        byte_scanning::Widen(b.data(), std::size_t(b.size()), text.m_chars.data());
        return text;
    }
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    text.m_chars.resize(decoder.requiredSpace(b.size()));
    auto* begin = reinterpret_cast<QChar*>(text.m_chars.data());
    text.m_chars.resize(decoder.appendToBuffer(begin, b) - begin);
    return text;
}

void TextRows::reserveRows(qsizetype rows)
{
    const std::size_t fields = std::size_t(rows) * m_fieldsPerRow;
    {
        const std::lock_guard lock(SpareMutex);
        std::vector<std::uint32_t>& spare = Spares[m_fieldsPerRow].ends;
        if (spare.capacity() >= fields && m_ends.capacity() < fields) {
            m_ends = std::move(spare);
            m_ends.clear();
        }
        spare = {};
    }
    if (m_ends.capacity() < fields) {
        m_ends.reserve(fields);
        AdviseHugePages(m_ends.data(), m_ends.capacity() * sizeof(std::uint32_t));
    }
}

void TextRows::reserveFields(qsizetype bytes)
{
    m_announcedCapacity = bytes < 0 ? 0 : std::min(bytes + CopySlack, MaxBytes);
    const qsizetype firstBlock = std::clamp<qsizetype>(
        bytes < 0 ? FirstCapacity : std::min(bytes, MostReservedChars) + CopySlack, 1, MaxBytes);
    bool reused = false;
    {
        const std::lock_guard lock(SpareMutex);
        QByteArray& spare = Spares[m_fieldsPerRow].bytes;
        reused = spare.capacity() >= firstBlock;
        if (reused)
            m_bytes = std::move(spare);
        spare = QByteArray(); // a spare too small is released before a new buffer is taken
    }
    m_cut = 0;
    if (reused) {
        setCapacity(m_bytes.capacity());
        return;
    }
    m_bytes = QByteArray();
    // A fresh buffer takes the whole announced length at once: the kernel
    // hands out its pages only as the fields are written, so an announcement
    // not kept costs address space and no memory, and the fields are
    // neither cleared nor copied again while the buffer doubles. A process
    // short of address space starts with the first block and grows.
    try {
        setCapacity(std::max(firstBlock, m_announcedCapacity));
    } catch (const std::bad_alloc&) {
        m_bytes = QByteArray();
        setCapacity(firstBlock);
    }
}

void TextRows::setCapacity(qsizetype capacity)
{
    m_bytes.reserve(capacity);
    m_bytes.resize(capacity); // written by the fields; the rest is cut off by finish()
    m_buffer = m_bytes.data();
    AdviseHugePages(m_buffer, std::size_t(capacity));
}

bool TextRows::makeFieldRoom(qsizetype bytes)
{
    if (!m_buffer)
        reserveFields(-1);
    bytes += CopySlack;
    const qsizetype used = m_cut;
    if (bytes <= m_bytes.size() - used)
        return true;
    if (bytes > MaxBytes - used)
        return false;
    qsizetype capacity = std::min(MaxBytes, std::max(m_bytes.size() * 2, used + bytes));
    if (used + bytes <= m_announcedCapacity)
        capacity = std::min(capacity, m_announcedCapacity);
    // A new buffer, advised before the fields move into it so that the copy
    // too lands in huge pages; only what is used moves (a reallocation
    // would copy the whole old buffer, untouched room included).
    QByteArray grown;
    grown.reserve(capacity);
    grown.resize(capacity);
    AdviseHugePages(grown.data(), std::size_t(capacity));
    if (used > 0)
        std::memcpy(grown.data(), m_buffer, std::size_t(used));
    m_bytes = std::move(grown);
    m_buffer = m_bytes.data();
    return true;
}

void TextRows::append(QStringView field)
{
    char* out = m_buffer + m_cut;
    if (m_charset == Charset::Latin1) {
        // Only text that came as ISO-8859-1 is cut into such a table.
        for (const QChar c : field)
            *out++ = char(c.unicode());
        m_cut += field.size();
    } else {
        const qsizetype ascii = qsizetype(
            byte_scanning::NarrowAscii(field.utf16(), std::size_t(field.size()), out));
        if (ascii == field.size()) {
            m_cut += ascii;
        } else {
            QStringEncoder encoder(QStringConverter::Utf8, QStringEncoder::Flag::Stateless);
            const char* end = encoder.appendToBuffer(out + ascii, field.sliced(ascii));
            m_cut = end - m_buffer;
        }
    }
    m_ends.push_back(std::uint32_t(m_cut));
}

void TextRows::reserveText(qsizetype chars)
{
    const qsizetype capacity = std::clamp<qsizetype>(chars < 0 ? FirstCapacity : chars, 1, MaxBytes);
    m_read = m_size = 0;
    try {
        setTextCapacity(capacity);
    } catch (const std::bad_alloc&) {
        setTextCapacity(std::min(capacity, FirstCapacity));
    }
}

void TextRows::setTextCapacity(qsizetype capacity)
{
    QString grown;
    grown.reserve(capacity);
    grown.resize(capacity);
    auto* to = reinterpret_cast<char16_t*>(grown.data());
    if (m_size > m_read)
        std::memcpy(to, m_text + m_read, std::size_t(m_size - m_read) * sizeof(char16_t));
    m_size -= m_read;
    m_read = 0;
    m_pending = std::move(grown);
    m_text = to;
}

bool TextRows::makeRoom(qsizetype chars)
{
    if (!m_text)
        reserveText(-1);
    // The text already cut is dropped once it outweighs what waits, so
    // that only the text of records still open stays in memory.
    if (m_read > 0 && m_read >= m_size - m_read) {
        std::memmove(m_text, m_text + m_read, std::size_t(m_size - m_read) * sizeof(char16_t));
        m_size -= m_read;
        m_read = 0;
    }
    if (chars <= m_pending.size() - m_size)
        return true;
    if (chars > MaxBytes - m_size)
        return false;
    setTextCapacity(std::min(MaxBytes, std::max(m_pending.size() * 2, m_size + chars)));
    return true;
}

void TextRows::finish()
{
    m_ends.resize(std::size_t(rowCount()) * m_fieldsPerRow);
    m_bytes.truncate(m_ends.empty() ? 0 : m_ends.back());
    // The room the answer took is kept unless most of it went unused
    // (terminators, numbers and blanks are a fifth of a list, text after the
    // last record usually nothing), so that the buffer fits the next load
    // of the same list when it is reused.
    const auto wasteful = [](std::size_t size, std::size_t capacity) {
        return capacity - size > capacity / 2;
    };
    if (wasteful(m_ends.size(), m_ends.capacity()))
        m_ends.shrink_to_fit();
    // QByteArray releases its spare capacity with realloc, which for a
    // large buffer shrinks the mapping in place instead of copying it.
    if (wasteful(std::size_t(m_bytes.size()), std::size_t(m_bytes.capacity())))
        m_bytes.squeeze();
    m_buffer = nullptr;
    m_cut = 0;
    m_pending = QString();
    m_text = nullptr;
    m_read = m_size = 0;
}

qsizetype TextRows::memoryBytes() const
{
    return m_bytes.capacity() + m_pending.capacity() * qsizetype(sizeof(char16_t)) +
           qsizetype(m_ends.capacity() * sizeof(std::uint32_t));
}
