// SPDX-License-Identifier: MIT
#pragma once
// The parameter text of a business call: parsed once, and only when it is well-formed XML within
// ParamBounds, with no prefixed names; the lists of numbers and the dates its attributes carry.
// Checked and parsed in time and memory linear in its size.
#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <optional>
#include <pugixml.hpp>
#include <vector>

namespace qz::business {

// Bounds of a parameter text, each far above what any caller sends. The largest texts are the
// batches of <Item> elements, one per chosen record at about 45 characters, so a request body
// of 16 MiB carries fewer than 400,000 of them; a setting's own text has ten attributes and its
// longest value is a send-back's reason (200) or a list of 1,000 account sets (under 11,000).
// Lengths count UTF-16 units; a text of character data, a comment, a CDATA section or a
// processing instruction is bounded like a value.
struct ParamBounds {
    static constexpr int elements = 1000000;
    static constexpr int depth = 32;          // the root is at depth 1
    static constexpr int attributes = 256;    // on one element
    static constexpr int nameLength = 256;    // of an element or attribute name
    static constexpr int valueLength = 65536; // of an attribute value or a text
};

// Attribute names match exactly as sent. Every refusal is thrown as a Failure (BadParameter).
class Params {
public:
    explicit Params(const QString &text);
    // The same text as UTF-8 bytes (refused when they are not UTF-8): checked as the text is,
    // whose UTF-16 form is gone before the document is made.
    struct Utf8 {};
    Params(Utf8, const QByteArray &bytes);

    bool isEmpty() const { return !m_root; }
    pugi::xml_node root() const { return m_root; }
    void requireRoot() const;

    static std::optional<QString> attrOf(const pugi::xml_node &node, const char *name);
    static QString requiredOf(const pugi::xml_node &node, const char *name);
    static int requiredIntOf(const pugi::xml_node &node, const char *name);

    std::optional<QString> attr(const char *name) const { return attrOf(m_root, name); }
    QString required(const char *name) const;
    int requiredInt(const char *name) const;
    std::vector<pugi::xml_node> children(const char *name) const;

private:
    // Checks body (text from lead on, its blanks at either end left out) into m_utf8.
    void check(QStringView body, qsizetype lead);
    // Parses m_utf8 in place; position maps a byte offset in it to the position told.
    template <typename Position> void parse(const Position &position);

    QByteArray m_utf8; // the document's strings point into it
    pugi::xml_document m_doc;
    pugi::xml_node m_root;
};

// An optional date attribute (yyyy-MM-dd).
std::optional<QDate> dateParam(const Params &p, const char *name);

// Most account-set numbers one call may list.
constexpr int kMaxListedNumbers = 1000;

// A list of account-set numbers as a call sends it ("1,2,3"): whole numbers from 0 up, empty
// parts skipped, repeats dropped (the first place kept), at most kMaxListedNumbers distinct.
// Linear in the text.
QList<int> numberList(const QString &text);

// The bound value of SqlDialect::inIntegerList.
QString integerListValue(const QList<int> &numbers);

// n positional parameters: "?, ?, ?".
QString placeholders(int n);

} // namespace qz::business
