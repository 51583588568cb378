// SPDX-License-Identifier: MIT
#include "qzxmloperate.h"

#include "Variants.h"

#include <QMetaType>
#include <pugixml.hpp>
#include <sstream>

// Wraps a pugixml document that is edited and read through slash-separated paths. The constructor
// parses the text or leaves an empty document with an error; SetElement walks or creates the path
// and writes values through ValueText; the getters resolve their path with find, and XML
// serialises the result.
struct TXMLOperator::Private {
    pugi::xml_document doc;
    bool valid = false;
    QString error;

    // Starts at the root element, so the path leaves out the root's name: in
    // <param><a><b/></a></param>, "a/b" reaches b. Where several children share a name the first
    // is taken.
    pugi::xml_node find(const QString &path) const
    {
        pugi::xml_node node = doc.document_element();
        if (!node || path.isEmpty())
            return node;
        const QStringList parts = path.split(QLatin1Char('/'));
        for (const QString &part : parts) {
            // An empty part, as in "a//b" or "/a", makes the whole path unresolvable.
            if (part.isEmpty())
                return {};
            node = node.child(part.toUtf8().constData());
            if (!node)
                return {};
        }
        return node;
    }
};

TXMLOperator::TXMLOperator(const QString &xml) : d(std::make_unique<Private>())
{
    if (xml.trimmed().isEmpty()) {
        d->error = QStringLiteral("XML文本为空");
        return;
    }
    const QByteArray utf8 = xml.toUtf8();
    const pugi::xml_parse_result result =
        d->doc.load_buffer(utf8.constData(), size_t(utf8.size()), pugi::parse_default, pugi::encoding_utf8);
    if (!result || !d->doc.document_element()) {
        d->error = QStringLiteral("XML文本格式错误：%1").arg(QString::fromUtf8(result.description()));
        // Discards whatever was parsed before the error, so that SetElement finds no root and
        // starts afresh.
        d->doc.reset();
        return;
    }
    d->valid = true;
}

TXMLOperator::~TXMLOperator() = default;

bool TXMLOperator::isValid() const { return d->valid; }
QString TXMLOperator::errorText() const { return d->error; }

// Calls itself for array elements, so nested arrays flatten: 1 and (2, 3) give "1,2,3".
QString TXMLOperator::ValueText(const QVariant &value)
{
    if (VarIsArray(value)) {
        QStringList parts;
        for (const QVariant &v : value.toList())
            parts << ValueText(v);
        return parts.join(QLatin1Char(','));
    }
    switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::Short: case QMetaType::SChar:
    case QMetaType::Long: case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::UInt: case QMetaType::UShort: case QMetaType::UChar:
    case QMetaType::ULong: case QMetaType::ULongLong:
        return QString::number(value.toULongLong());
    default:
        return VarToStr(value);
    }
}

bool TXMLOperator::SetElement(const QString &path, const QStringList &names, const QVariantList &values,
                              const QVariant &text, bool appendNew)
{
    if (names.size() != values.size())
        return false;
    const QStringList parts = path.isEmpty() ? QStringList() : path.split(QLatin1Char('/'));
    // Checked before any node is added, so a malformed path leaves the document as it was.
    for (const QString &part : parts)
        if (part.isEmpty())
            return false;

    pugi::xml_node node = d->doc.document_element();
    int first = 0;
    if (!node) {
        // An empty document: the first part names the root.
        if (parts.isEmpty())
            return false;
        node = d->doc.append_child(parts.first().toUtf8().constData());
        // The root has used up the first part: "param/item" on an empty document creates param and
        // item below it, while on an existing document both parts are looked up below the root.
        first = 1;
        d->valid = true;
        d->error.clear();
    }
    for (int i = first; i < parts.size(); ++i) {
        const QByteArray name = parts[i].toUtf8();
        // Only the last part is forced new: "items/item" with appendNew, called twice, gives one
        // items element holding two item elements.
        pugi::xml_node child = (appendNew && i == parts.size() - 1) ? pugi::xml_node() : node.child(name.constData());
        if (!child)
            child = node.append_child(name.constData());
        node = child;
    }
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray name = names[i].toUtf8();
        if (name.isEmpty())
            return false;
        pugi::xml_attribute attr = node.attribute(name.constData());
        if (!attr)
            attr = node.append_attribute(name.constData());
        attr.set_value(ValueText(values[i]).toUtf8().constData());
    }
    // A Null text leaves the element's present text alone.
    if (!text.isNull())
        node.text().set(ValueText(text).toUtf8().constData());
    return true;
}

QVariant TXMLOperator::GetElementAttr(const QString &path, const QString &name) const
{
    const pugi::xml_node node = d->find(path);
    if (!node)
        return QVariant();
    const pugi::xml_attribute attr = node.attribute(name.toUtf8().constData());
    // Tells a missing attribute, Null, from an empty one, which returns "".
    if (!attr)
        return QVariant();
    return QVariant(QString::fromUtf8(attr.value()));
}

QVariant TXMLOperator::GetElementText(const QString &path) const
{
    const pugi::xml_node node = d->find(path);
    if (!node)
        return QVariant();
    // An element without text gives "", not Null.
    return QVariant(QString::fromUtf8(node.text().get()));
}

QString TXMLOperator::XML() const
{
    std::ostringstream out;
    // Raw format adds no indentation or line breaks, and the bytes are UTF-8, as fromStdString
    // expects.
    d->doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return QString::fromStdString(out.str());
}
