#pragma once

#include <QString>
#include <QStringView>
#include <QVarLengthArray>

// The text of one table field, widened from the bytes the table keeps at
// the moment it is read. Short fields never reach the heap.
//
// It converts to a QStringView only while it is a named value: a view of a
// temporary would outlive the characters it points at.
class FieldText
{
public:
    QStringView view() const& { return QStringView(m_chars.data(), m_chars.size()); }
    QStringView view() const&& = delete;
    operator QStringView() const& { return view(); }
    operator QStringView() const&& = delete;
    QString toString() const { return QString(reinterpret_cast<const QChar*>(m_chars.data()), m_chars.size()); }

private:
    friend class TextRows;
    QVarLengthArray<char16_t, 128> m_chars;
};
