#pragma once

#include "latin1.h"
#include "list_format.h"
#include "store.h"

#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace refserver {

// A list answer is sent in pieces of about this many bytes as its rows are
// read; one record longer than that goes whole.
inline constexpr std::size_t ListPieceBytes = 64 * 1024;

// One list answer on its way out: the count header, then the rows as they
// are read, in pieces of about ListPieceBytes.
template <typename Row>
class ListStream
{
public:
    using Append = void (*)(std::string&, const Row&);

    // `sent` counts the bytes sent, for the request's log line; it must
    // outlive the stream's last piece.
    ListStream(std::unique_ptr<ListReader<Row>> rows, Append append, bool latin1,
               std::string script, std::size_t& sent)
        : m_rows(std::move(rows)), m_append(append), m_latin1(latin1), m_script(std::move(script)),
          m_bytes(sent)
    {
    }

    // Writes the next piece, and ends the answer after the last row. False
    // cuts the answer short: the reader sees a broken answer, never a
    // shorter list that looks whole.
    bool pour(httplib::DataSink& sink)
    {
        try {
            if (!m_rows)
                return false;
            m_piece.clear();
            if (!m_started) {
                m_piece = ListHead(m_rows->count());
                m_started = true;
            }
            bool last = false;
            while (m_piece.size() < ListPieceBytes) {
                if (!m_rows->next(m_row)) {
                    last = true;
                    break;
                }
                if (++m_sent > m_rows->count())
                    return cut("more rows than counted");
                m_append(m_piece, m_row);
            }
            if (last) {
                if (m_sent != m_rows->count())
                    return cut("fewer rows than counted");
                // The database connection is free before the last bytes go.
                m_rows.reset();
            }
            if (!send(sink, last))
                return cut("the reader stopped taking the answer");
            if (last)
                sink.done();
            return true;
        } catch (const std::exception& e) {
            return cut(e.what());
        }
    }

    void close() { m_rows.reset(); }

private:
    bool send(httplib::DataSink& sink, bool last)
    {
        const std::string* bytes = &m_piece;
        if (m_latin1) {
            m_encoded.clear();
            m_encoder.append(m_encoded, m_piece);
            if (last)
                m_encoder.finish(m_encoded);
            bytes = &m_encoded;
        }
        if (bytes->empty())
            return true;
        if (!sink.write(bytes->data(), bytes->size()))
            return false;
        m_bytes += bytes->size();
        return true;
    }

    bool cut(const std::string& why)
    {
        std::fprintf(stderr, "tillora-server: %s cut short after %zu bytes: %s\n", m_script.c_str(),
                     m_bytes, why.c_str());
        m_rows.reset();
        return false;
    }

    std::unique_ptr<ListReader<Row>> m_rows;
    Append m_append;
    bool m_latin1;
    std::string m_script;
    std::size_t& m_bytes;
    Row m_row;
    std::int64_t m_sent = 0;
    bool m_started = false;
    std::string m_piece;
    std::string m_encoded;
    Latin1Encoder m_encoder;
};

} // namespace refserver
