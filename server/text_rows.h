#pragma once

#include "byte_scanning.h"
#include "field_text.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// The text fields of a table, row after row, in one shared buffer of bytes:
// the answer's own bytes where it came as UTF-8 or in a set of one byte per
// character, cut where they lie and never widened while the table is built.
// A field costs its bytes plus one 32-bit end offset, and becomes text only
// through at() or field(), the one way in for every reader.
//
// Text that arrives already decoded (another character set, or a text
// handed over whole) waits in a buffer of its own until its records are
// cut; its fields are kept as UTF-8.
class TextRows
{
public:
    // How the bytes of the fields read as text.
    enum class Charset
    {
        Utf8,
        Latin1 // one byte per character, ISO-8859-1
    };

    explicit TextRows(int fieldsPerRow) : m_fieldsPerRow(fieldsPerRow) {}
    TextRows(const TextRows&) = default;
    TextRows& operator=(const TextRows&) = default;
    TextRows(TextRows&&) noexcept = default;
    // The buffers of the rows replaced are kept for the next table built,
    // when that table is of about the same size (see text_rows.cpp).
    TextRows& operator=(TextRows&& other) noexcept;

    int fieldsPerRow() const { return m_fieldsPerRow; }
    qsizetype rowCount() const { return qsizetype(m_ends.size()) / m_fieldsPerRow; }
    Charset charset() const { return m_charset; }

    // A field's text.
    QString at(qsizetype row, int field) const;
    FieldText field(qsizetype row, int field) const;

    // Building. The charset is chosen before the first field.
    void setCharset(Charset charset) { m_charset = charset; }
    // `bytes` bounds the fields' bytes to come when known (else -1), and
    // `rows` estimates their rows; both only size the first allocations.
    void reserveFields(qsizetype bytes);
    void reserveRows(qsizetype rows);
    // Room for `bytes` more bytes of fields; false when the table would
    // outgrow its 32-bit offsets.
    bool makeFieldRoom(qsizetype bytes);
    // Appends the next field; fields fill a row before the next row starts.
    // The room must have been made: the field's bytes in the table's
    // charset, or for a field of bytes that are already in it, its size.
    void append(QStringView field);
    // A field of bytes in the table's charset, which may be read on up to
    // `readableEnd`.
    void appendBytes(QByteArrayView field, const char* readableEnd)
    {
        byte_scanning::CopyField(field.data(), std::size_t(field.size()), readableEnd,
                                 m_buffer + m_cut);
        m_cut += field.size();
        m_ends.push_back(std::uint32_t(m_cut));
    }
    // Drops a row left incomplete, the text not cut, and unused capacity.
    void finish();

    // Text arriving decoded, before it is cut. `chars` bounds it when known
    // (else -1).
    void reserveText(qsizetype chars);
    // The most reserved before any text arrives when the announced length
    // cannot be reserved whole or a kept buffer is reused: an announcement
    // is no promise, and the buffer grows as the text comes.
    static constexpr qsizetype MostReservedChars = qsizetype(32) << 20;
    // Room for `chars` more characters of text to cut; false when it would
    // outgrow 32-bit offsets.
    bool makeRoom(qsizetype chars);
    char16_t* room() { return m_text + m_size; }
    void took(qsizetype chars) { m_size += chars; }
    // The text not cut yet.
    QStringView pending() const { return QStringView(m_text + m_read, m_size - m_read); }
    // The first `chars` characters of pending() are done with.
    void consume(qsizetype chars) { m_read += chars; }

    // Heap bytes held, counted by capacity.
    qsizetype memoryBytes() const;

private:
    QByteArrayView bytes(qsizetype row, int field) const
    {
        const std::size_t index = std::size_t(row) * m_fieldsPerRow + field;
        const std::uint32_t begin = index == 0 ? 0 : m_ends[index - 1];
        return QByteArrayView(m_bytes.constData() + begin, m_ends[index] - begin);
    }
    // Makes the field buffer `capacity` bytes long, keeping what it holds.
    void setCapacity(qsizetype capacity);
    void setTextCapacity(qsizetype capacity);

    int m_fieldsPerRow;
    Charset m_charset = Charset::Utf8;
    QByteArray m_bytes;
    std::vector<std::uint32_t> m_ends;
    // While building: the buffer of m_bytes and the end of the fields cut
    // so far; the buffer of m_pending, the start of the text still to cut
    // and the end of that text.
    char* m_buffer = nullptr;
    qsizetype m_cut = 0;
    QString m_pending;
    char16_t* m_text = nullptr;
    qsizetype m_read = 0;
    qsizetype m_size = 0;
    // The field buffer's size when the announced answer has arrived whole:
    // growth stops there rather than doubling past it. 0 when none was
    // announced.
    qsizetype m_announcedCapacity = 0;
};
