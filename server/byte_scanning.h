#pragma once

// Byte loops of the list builders, sixteen bytes at a time where the
// machine allows it: indexing the terminators of a list's bytes, copying a
// field, widening one-byte characters to UTF-16, and for text that arrived
// decoded, finding a unit and narrowing ASCII units to bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

// TILLORA_PORTABLE_SCANNING (a CMake option) builds the plain loops on x86-64
// too, so that the path of every other processor is built and tested.
#if defined(__SSE2__) && !defined(TILLORA_PORTABLE_SCANNING)
#define TILLORA_SSE2_SCANNING
#include <emmintrin.h>
#endif

namespace byte_scanning {

// An index of the bytes that cut a list, over a run of its bytes: one entry
// per terminator, in order, as its position from the run's start shifted
// left by two with its kind in the two low bits. The list builders index a
// slice at a time and then cut the records it holds without looking at the
// bytes between terminators again.
enum IndexKind : std::uint32_t
{
    FieldEndEntry = 0,  // a field's terminator "©" begins here
    RecordEndEntry = 1, // a record's terminator "®" begins here
    OtherEntry = 2      // UTF-8: a run of bytes from 0x80 on that are no terminator begins here
};

// Indexes the UTF-8 bytes [begin, end), where "©" is C2 A9 and "®" C2 AE,
// and reads the byte at `end` too, to tell whether a terminator begins in
// the last position. `continued` says on entry that the byte at `begin` is
// the second byte of a terminator indexed before, and on return the same
// of the byte at `end`. Writes at most end - begin entries to `out` and
// returns how many.
inline std::size_t IndexUtf8(const char* begin, const char* end, bool& continued, std::uint32_t* out)
{
    std::uint32_t* o = out;
    const char* p = begin;
#if defined(TILLORA_SSE2_SCANNING)
    const __m128i lead = _mm_set1_epi8(char(0xC2));
    const __m128i field = _mm_set1_epi8(char(0xA9));
    const __m128i record = _mm_set1_epi8(char(0xAE));
    std::uint64_t carry = continued ? 1 : 0;
    // Sixty-four positions at a time, each compared with the byte after it.
    while (end - p >= 64) {
        std::uint64_t fieldEnds = 0;
        std::uint64_t recordEnds = 0;
        std::uint64_t high = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
            const __m128i isLead = _mm_cmpeq_epi8(bytes, lead);
            const unsigned shift = 16u * unsigned(k);
            fieldEnds |= std::uint64_t(unsigned(_mm_movemask_epi8(
                             _mm_and_si128(isLead, _mm_cmpeq_epi8(next, field)))))
                         << shift;
            recordEnds |= std::uint64_t(unsigned(_mm_movemask_epi8(
                              _mm_and_si128(isLead, _mm_cmpeq_epi8(next, record)))))
                          << shift;
            high |= std::uint64_t(unsigned(_mm_movemask_epi8(bytes))) << shift;
        }
        const std::uint64_t terminators = fieldEnds | recordEnds;
        std::uint64_t other = high & ~(terminators | (terminators << 1) | carry);
        carry = terminators >> 63;
        other &= ~(other << 1); // the start of each run is enough
        const std::uint32_t base = std::uint32_t(p - begin);
        for (std::uint64_t all = terminators | other; all != 0; all &= all - 1) {
            const unsigned bit = unsigned(__builtin_ctzll(all));
            *o++ = ((base + bit) << 2) | std::uint32_t((recordEnds >> bit) & 1) |
                   (std::uint32_t((other >> bit) & 1) << 1);
        }
        p += 64;
    }
    bool second = carry != 0;
#else
    bool second = continued;
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (second) {
            second = false;
            continue;
        }
        const std::uint32_t at = std::uint32_t(p - begin) << 2;
        if (c == 0xC2 && (p[1] == char(0xA9) || p[1] == char(0xAE))) {
            *o++ = at | (p[1] == char(0xAE) ? RecordEndEntry : FieldEndEntry);
            second = true;
        } else if (c >= 0x80) {
            *o++ = at | OtherEntry;
        }
    }
    continued = second;
    return std::size_t(o - out);
}

// Indexes the ISO-8859-1 bytes [begin, end), where "©" is A9 and "®" AE.
// Writes at most end - begin entries to `out` and returns how many.
inline std::size_t IndexLatin1(const char* begin, const char* end, std::uint32_t* out)
{
    std::uint32_t* o = out;
    const char* p = begin;
#if defined(TILLORA_SSE2_SCANNING)
    const __m128i field = _mm_set1_epi8(char(0xA9));
    const __m128i record = _mm_set1_epi8(char(0xAE));
    while (end - p >= 64) {
        std::uint64_t fieldEnds = 0;
        std::uint64_t recordEnds = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const unsigned shift = 16u * unsigned(k);
            fieldEnds |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, field))))
                         << shift;
            recordEnds |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, record))))
                          << shift;
        }
        const std::uint32_t base = std::uint32_t(p - begin);
        for (std::uint64_t all = fieldEnds | recordEnds; all != 0; all &= all - 1) {
            const unsigned bit = unsigned(__builtin_ctzll(all));
            *o++ = ((base + bit) << 2) | std::uint32_t((recordEnds >> bit) & 1);
        }
        p += 64;
    }
#endif
    for (; p < end; ++p) {
        if (*p == char(0xA9))
            *o++ = (std::uint32_t(p - begin) << 2) | FieldEndEntry;
        else if (*p == char(0xAE))
            *o++ = (std::uint32_t(p - begin) << 2) | RecordEndEntry;
    }
    return std::size_t(o - out);
}

// Writes each of `count` bytes as one UTF-16 unit (ISO-8859-1 to UTF-16).
inline void Widen(const char* in, std::size_t count, char16_t* out)
{
#if defined(TILLORA_SSE2_SCANNING)
    const __m128i zero = _mm_setzero_si128();
    if (count >= 16) {
        // Whole blocks, then one more that ends at the last byte and overlaps
        // the block before: nothing is read or written outside the field.
        const auto block = [&](std::size_t at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 8), _mm_unpackhi_epi8(bytes, zero));
        };
        for (std::size_t at = 0; at + 16 <= count; at += 16)
            block(at);
        if (count % 16 != 0)
            block(count - 16);
        return;
    }
    if (count >= 8) {
        const auto half = [&](std::size_t at) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + at));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi8(bytes, zero));
        };
        half(0);
        half(count - 8);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(in[i]);
}

// Widens a field as Widen() does. One of at most sixteen bytes, when sixteen
// can be read from `in`, is widened as one block without a branch on its
// length: `out` must have room for sixteen characters, of which those after
// the field are left for what is written next.
inline void WidenField(const char* in, std::size_t count, [[maybe_unused]] const char* readableEnd,
                       char16_t* out)
{
#if defined(TILLORA_SSE2_SCANNING)
    if (count <= 16 && readableEnd - in >= 16) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
        return;
    }
#endif
    Widen(in, count, out);
}

// Copies a field of `count` bytes. One of at most 32, when 32 can be read
// from `in`, is copied as two blocks without a branch on its length: `out`
// must have room for 32 bytes, of which those after the field are left for
// what is written next.
constexpr std::size_t FieldCopyBlock = 32;
inline void CopyField(const char* in, std::size_t count, [[maybe_unused]] const char* readableEnd,
                      char* out)
{
#if defined(TILLORA_SSE2_SCANNING)
    if (count <= FieldCopyBlock && readableEnd - in >= std::ptrdiff_t(FieldCopyBlock)) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
        return;
    }
#endif
    if (count > 0)
        std::memcpy(out, in, count);
}

// The first unit equal to `unit` in [p, end), or end.
inline const char16_t* FindUnit(const char16_t* p, const char16_t* end, char16_t unit)
{
#if defined(TILLORA_SSE2_SCANNING)
    const __m128i wanted = _mm_set1_epi16(short(unit));
    for (; end - p >= 8; p += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(units, wanted)));
        if (mask != 0)
            return p + __builtin_ctz(mask) / 2;
    }
#endif
    for (; p != end; ++p)
        if (*p == unit)
            return p;
    return end;
}

// Writes the ASCII units at the front of `in` as bytes; returns how many.
inline std::size_t NarrowAscii(const char16_t* in, std::size_t count, char* out)
{
    std::size_t i = 0;
#if defined(TILLORA_SSE2_SCANNING)
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    for (; i + 8 <= count; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128())) !=
            0xFFFF)
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(units, units));
    }
#endif
    for (; i < count && in[i] < 0x80; ++i)
        out[i] = char(in[i]);
    return i;
}

} // namespace byte_scanning
