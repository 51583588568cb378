// SPDX-License-Identifier: MIT
#pragma once
// XML operator: builds and reads the XML parameter texts of business methods.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <memory>

class TXMLOperator {
public:
    // Over an XML text such as "<param/>"; an empty or unreadable text gives an empty document
    // (isValid() false, errorText() says why) to which SetElement adds the root.
    explicit TXMLOperator(const QString &xml = QString());
    ~TXMLOperator();
    TXMLOperator(const TXMLOperator &) = delete;
    TXMLOperator &operator=(const TXMLOperator &) = delete;

    bool isValid() const;
    QString errorText() const;

    // Sets attributes on the element at `path`: names separated by '/' below the root element,
    // empty for the root itself; missing elements are created. Attributes are set in the order
    // of `names` (an existing one keeps its place and takes the new value), each value written
    // as text (integers in decimal, Null as ""). `text`, when not Null, becomes the element's
    // text. With `appendNew`, the last element of the path is always added anew (for lists of
    // items). Returns false when names and values differ in count or the path is malformed.
    bool SetElement(const QString &path, const QStringList &names, const QVariantList &values,
                    const QVariant &text = QVariant(), bool appendNew = false);
    // The attribute as a variant (a text); Null when the element or attribute is absent.
    QVariant GetElementAttr(const QString &path, const QString &name) const;
    // The element's text; Null when the element is absent.
    QVariant GetElementText(const QString &path) const;

    // The document as one line, without declaration: what callers send.
    QString XML() const;
    QString xml() const { return XML(); }

    // Text of a value as SetElement writes it.
    static QString ValueText(const QVariant &value);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// One entry of a list of constants as a variant (texts for character strings).
inline QVariant GetVarValue(const QVariant &value) { return value; }
inline QVariant GetVarValue(const char *value) { return QVariant(QString::fromUtf8(value)); }
inline QVariant GetVarValue(const QString &value) { return QVariant(value); }
inline QVariant GetVarValue(int value) { return QVariant(value); }
inline QVariant GetVarValue(qlonglong value) { return QVariant(value); }
inline QVariant GetVarValue(double value) { return QVariant(value); }
inline QVariant GetVarValue(bool value) { return QVariant(value); }
