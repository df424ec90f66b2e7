#include "list_builder.h"

#include "byte_scanning.h"

#include "errors.h"
#include "list_cursor.h"
#include "text_basics.h"
#include "vector_state.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

namespace {

constexpr QStringView CountEnd = u"<br>";
// The least of a piece added at once to the bytes that wait for the rest of
// their record.
constexpr qsizetype WaitingStep = 1024;
// Rows reserved at first when the text's length is not known.
constexpr qsizetype UnknownLengthRows = 4096;
// Bytes indexed at a time: the index of a slice stays in the nearest cache.
constexpr qsizetype IndexSlice = 8 * 1024;

} // namespace

ListBuilder::ListBuilder(TextRows& rows, int minimalRecordLength, bool leadingBlanksSkipped)
    : m_rows(rows), m_minimalRecordLength(minimalRecordLength),
      m_leadingBlanksSkipped(leadingBlanksSkipped)
{
}

ListBuilder::ListBuilder(TextRows& rows, int minimalRecordLength, std::int32_t count)
    : m_rows(rows), m_minimalRecordLength(minimalRecordLength), m_leadingBlanksSkipped(false),
      m_phase(Phase::Records), m_count(count)
{
}

void ListBuilder::begin(std::int64_t expectedChars)
{
    if (m_begun)
        return;
    m_begun = true;
    m_expectedChars = expectedChars;
    ClearUpperVectorState();
    m_rows.reserveFields(qsizetype(expectedChars));
    if (m_phase == Phase::Records)
        startRecords();
}

void ListBuilder::startRecords()
{
    if (m_count < 0) {
        fail(std::make_exception_ptr(RangeCheckError()));
        return;
    }
    if (m_count == 0) {
        m_phase = Phase::Done;
        return;
    }
    // Reserve for what the text can hold, not for what was announced, and
    // for no more text than is reserved before it arrives.
    const qsizetype text = std::min(qsizetype(m_expectedChars), TextRows::MostReservedChars);
    const qsizetype fit = m_expectedChars >= 0 ? text / m_minimalRecordLength + 1 : UnknownLengthRows;
    const qsizetype rows = std::min<qsizetype>(m_count, fit);
    reserveRows(rows);
    m_rows.reserveRows(rows);
}

char16_t* ListBuilder::room(qsizetype chars)
{
    begin(-1);
    m_roomDiscarded = m_phase == Phase::Done;
    if (!m_roomDiscarded && !m_rows.makeRoom(chars)) {
        fail(std::make_exception_ptr(
            TilloraError(QStringLiteral("The server's list is too large to load."))));
        m_roomDiscarded = true;
    }
    if (m_roomDiscarded) {
        m_discard.resize(std::max<std::size_t>(m_discard.size(), std::size_t(chars)));
        return m_discard.data();
    }
    return m_rows.room();
}

void ListBuilder::took(qsizetype chars)
{
    if (m_roomDiscarded)
        return;
    m_rows.took(chars);
    m_rows.consume(cutText(m_rows.pending()));
}

void ListBuilder::feed(QStringView text)
{
    begin(-1);
    if (m_phase == Phase::Done)
        return;
    // Cut where it lies; only the end of an open record waits for more.
    if (m_rows.pending().isEmpty()) {
        text = text.sliced(cutText(text));
        if (text.isEmpty() || m_phase == Phase::Done)
            return;
        char16_t* out = room(text.size());
        std::memcpy(out, text.utf16(), std::size_t(text.size()) * sizeof(char16_t));
        if (!m_roomDiscarded)
            m_rows.took(text.size()); // already searched
        return;
    }
    char16_t* out = room(text.size());
    if (!text.isEmpty())
        std::memcpy(out, text.utf16(), std::size_t(text.size()) * sizeof(char16_t));
    took(text.size());
}

// Cuts what the text completes; returns how many characters are done with.
// The rest waits for more, with m_searched telling how much of it was
// already searched.
qsizetype ListBuilder::cutText(QStringView text)
{
    qsizetype done = 0;
    if (m_phase == Phase::Count) {
        if (m_leadingBlanksSkipped) {
            const QStringView rest = TrimLeft(text);
            done = text.size() - rest.size();
            if (rest.isEmpty())
                return done;
            m_leadingBlanksSkipped = false;
        }
        const QStringView pending = text.sliced(done);
        // The end mark may have begun in the piece before.
        const qsizetype end =
            pending.indexOf(CountEnd, std::max<qsizetype>(0, m_searched - (CountEnd.size() - 1)));
        if (end < 0) {
            m_searched = pending.size();
            return done;
        }
        readCount(pending.first(end));
        done += end + CountEnd.size();
        m_searched = 0;
        if (m_phase == Phase::Records)
            startRecords();
    }
    while (m_phase == Phase::Records) {
        const QStringView pending = text.sliced(done);
        const qsizetype end = pending.indexOf(ListCursor::RecordTerminator, m_searched);
        if (end < 0) {
            m_searched = pending.size();
            return done;
        }
        try {
            cutTextRecord(pending.first(end));
        } catch (...) {
            fail(std::current_exception());
            return text.size();
        }
        done += end + 1;
        m_searched = 0;
        if (++m_cutRows == m_count)
            m_phase = Phase::Done;
    }
    // Nothing after the last record is needed.
    return text.size();
}

void ListBuilder::cutTextRecord(QStringView record)
{
    // Room for the record's fields in UTF-8 at their longest.
    if (!m_rows.makeFieldRoom(3 * record.size()))
        throw TilloraError(QStringLiteral("The server's list is too large to load."));
    cutRecord(record);
}

void ListBuilder::readCount(QStringView text)
{
    try {
        m_count = StrToInt(text);
        m_phase = Phase::Records;
    } catch (...) {
        m_countError = std::current_exception();
        m_phase = Phase::Done;
    }
}

void ListBuilder::fail(std::exception_ptr error)
{
    m_recordError = std::move(error);
    m_phase = Phase::Done;
}

void ListBuilder::endText()
{
    if (m_ended)
        return;
    m_ended = true;
    begin(-1);
    if (m_phase == Phase::Count)
        readCount({}); // no "<br>" anywhere: the count is the empty text
    if (m_phase == Phase::Records) {
        // A record is missing: cut as the empty text, which fails.
        try {
            cutTextRecord({});
        } catch (...) {
            fail(std::current_exception());
        }
    }
}

std::int32_t ListBuilder::count()
{
    endText();
    if (m_countError)
        std::rethrow_exception(m_countError);
    return m_count;
}

void ListBuilder::finishRows()
{
    count();
    if (m_recordError)
        std::rethrow_exception(m_recordError);
    m_rows.finish();
}

// ---- Taking raw bytes -------------------------------------------------------
//
// Why cutting before decoding gives the text decoding gives:
// - In UTF-8 the terminators "©" and "®" are the byte pairs C2 A9 and C2 AE.
//   C2 never continues a character, so these pairs always decode to the
//   terminators, and the terminators come from nothing else; ASCII bytes
//   (blanks, digits, "<br>") never belong to a longer character. Records and
//   fields are thus found in the bytes exactly where they are in the text.
// - After a terminator, or an ASCII byte, a decoder holds nothing back. A
//   record decoded with its own terminator therefore decodes as it does in
//   the whole body, and a field of ASCII bytes decodes to the same bytes
//   widened. Only the start of the body may drop a byte order mark.
// - In a set of one byte per character every byte is one character.

namespace {

bool IsBlankByte(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

// An integer field of one to nine digits is its decimal value, as StrToInt
// reads it; anything else goes to StrToInt itself.
bool ReadPlainDigits(QByteArrayView bytes, std::int32_t& value)
{
    if (bytes.isEmpty() || bytes.size() > 9)
        return false;
    std::int32_t v = 0;
    for (const char c : bytes) {
        const unsigned digit = unsigned(static_cast<unsigned char>(c)) - '0';
        if (digit > 9)
            return false;
        v = v * 10 + std::int32_t(digit);
    }
    value = v;
    return true;
}

} // namespace

QByteArrayView ListBuilder::TrimLeftBytes(QByteArrayView bytes)
{
    qsizetype start = 0;
    while (start < bytes.size() && IsBlankByte(bytes[start]))
        ++start;
    return bytes.sliced(start);
}

QByteArrayView ListBuilder::TrimBytes(QByteArrayView bytes)
{
    bytes = TrimLeftBytes(bytes);
    qsizetype end = bytes.size();
    while (end > 0 && IsBlankByte(bytes[end - 1]))
        --end;
    return bytes.first(end);
}

std::int32_t ListBuilder::StrToIntBytes(QByteArrayView bytes)
{
    std::int32_t value;
    if (ReadPlainDigits(bytes, value))
        return value;
    QVarLengthArray<char16_t, 32> text(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text[i] = static_cast<unsigned char>(bytes[i]);
    return StrToInt(QStringView(text.data(), text.size()));
}

bool ListBuilder::beginBytes(std::int64_t expectedBytes, ByteText text)
{
    if (m_begun)
        return false;
    m_takingBytes = true;
    m_byteText = text;
    // The fields keep the answer's own bytes.
    m_rows.setCharset(text == ByteText::Utf8 ? TextRows::Charset::Utf8 : TextRows::Charset::Latin1);
    // Never more characters than bytes.
    begin(expectedBytes);
    return true;
}

void ListBuilder::takeBytes(QByteArrayView bytes)
{
    if (m_phase == Phase::Done || bytes.isEmpty())
        return;
    qsizetype taken = 0;
    // What waits from the pieces before is completed from the front of this
    // one, a step at a time, until what is left to cut begins in this piece:
    // the rest is cut where it lies instead of being copied behind it. The
    // steps grow with what waits, so a record of any length costs linear
    // time.
    while (!m_waiting.isEmpty() && taken < bytes.size()) {
        const qsizetype step = std::min(bytes.size() - taken,
                                        std::max<qsizetype>(m_waiting.size(), WaitingStep));
        m_waiting.append(bytes.sliced(taken, step));
        taken += step;
        const qsizetype cut = cutBytes(m_waiting);
        if (m_phase == Phase::Done) {
            m_waiting = QByteArray();
            return;
        }
        const qsizetype left = m_waiting.size() - cut;
        if (left <= step) {
            taken -= left;
            m_waiting.resize(0);
        } else {
            m_waiting.remove(0, cut);
        }
    }
    if (taken == bytes.size())
        return;
    const QByteArrayView rest = bytes.sliced(taken);
    const qsizetype cut = cutBytes(rest);
    if (m_phase != Phase::Done)
        m_waiting.append(rest.sliced(cut));
}

// Cuts what the bytes complete; returns how many bytes are done with. The
// rest waits for the next piece, with m_searched telling how much of it
// was already searched.
qsizetype ListBuilder::cutBytes(QByteArrayView bytes)
{
    const bool utf8 = m_byteText == ByteText::Utf8;
    qsizetype done = 0;
    if (m_phase == Phase::Count) {
        const qsizetype end =
            bytes.indexOf(QByteArrayView("<br>"), std::max<qsizetype>(0, m_searched - 3));
        if (end < 0) {
            m_searched = bytes.size();
            return 0;
        }
        // Decoded with the mark, after which nothing is held back.
        const QByteArrayView head = bytes.first(end + 4);
        const QString text = utf8 ? m_firstDecoder.decode(head) : QString::fromLatin1(head);
        const QStringView count = QStringView(text).chopped(4);
        readCount(m_leadingBlanksSkipped ? TrimLeft(count) : count);
        done = end + 4;
        m_searched = 0;
        if (m_phase == Phase::Records)
            startRecords();
    }
    if (m_phase == Phase::Records)
        return cutByteRecords(bytes, done);
    return bytes.size();
}

// Cuts the records that the bytes from `from` on complete, a slice of
// their terminators' index at a time; returns where the first record not
// complete begins, or the end of the bytes once no more are needed. That
// record begins the bytes of the next call: what of it was indexed, and
// what the index said, is kept so that it is not indexed again.
qsizetype ListBuilder::cutByteRecords(QByteArrayView bytes, qsizetype from)
{
    using namespace byte_scanning;
    const bool utf8 = m_byteText == ByteText::Utf8;
    const qsizetype terminatorBytes = utf8 ? 2 : 1;
    // A UTF-8 terminator may begin in the last byte; the next piece tells.
    const qsizetype indexEnd = utf8 ? bytes.size() - 1 : bytes.size();
    const char* data = bytes.data();
    const char* readableEnd = data + bytes.size();
    m_index.resize(std::size_t(IndexSlice));
    qsizetype recordStart = from;
    int fieldEnds = m_fieldEndCount;
    bool plain = m_recordPlain;
    bool continued = m_continued;
    for (qsizetype at = from + m_searched; at < indexEnd;) {
        const qsizetype sliceEnd = std::min(indexEnd, at + IndexSlice);
        const std::size_t entries =
            utf8 ? IndexUtf8(data + at, data + sliceEnd, continued, m_index.data())
                 : IndexLatin1(data + at, data + sliceEnd, m_index.data());
        for (std::size_t i = 0; i < entries; ++i) {
            const std::uint32_t entry = m_index[i];
            const qsizetype position = at + qsizetype(entry >> 2);
            switch (entry & 3) {
            case FieldEndEntry:
                if (fieldEnds < MaxByteFields)
                    m_fieldEnds[fieldEnds++] = position - recordStart;
                break;
            case OtherEntry:
                plain = false;
                break;
            default:
                try {
                    cutRecordBytes(bytes.sliced(recordStart, position - recordStart), plain,
                                   fieldEnds, readableEnd);
                } catch (...) {
                    fail(std::current_exception());
                    return bytes.size();
                }
                recordStart = position + terminatorBytes;
                fieldEnds = 0;
                plain = true;
                if (++m_cutRows == m_count) {
                    m_phase = Phase::Done;
                    return bytes.size();
                }
            }
        }
        at = sliceEnd;
    }
    if (recordStart >= indexEnd) {
        m_searched = 0;
        m_fieldEndCount = 0;
        m_recordPlain = true;
        m_continued = false;
    } else {
        m_searched = indexEnd - recordStart;
        m_fieldEndCount = fieldEnds;
        m_recordPlain = plain;
        m_continued = continued;
    }
    return recordStart;
}

void ListBuilder::cutRecordBytes(QByteArrayView record, bool plain, int terminators,
                                 const char* readableEnd)
{
    if (!plain) {
        // Only UTF-8 records other than ASCII and terminators come here:
        // decoded whole, with their terminator, and cut as text, whose
        // fields go back to UTF-8. What the decoder gives is valid UTF-16
        // (a malformed byte becomes U+FFFD), so reading a field gives back
        // exactly the text cut.
        const QString text = m_laterDecoder.decode(
            QByteArrayView(record.data(), record.size() + 2));
        cutTextRecord(QStringView(text).chopped(1));
        return;
    }
    if (!m_rows.makeFieldRoom(record.size()))
        throw TilloraError(QStringLiteral("The server's list is too large to load."));
    const ByteFields fields(record, m_fieldEnds, terminators,
                            m_byteText == ByteText::Utf8 ? 2 : 1, readableEnd);
    cutByteRecord(fields);
}
