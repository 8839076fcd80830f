#pragma once

#include <QMap>
#include <QStringList>
#include <QXmlStreamReader>

namespace trillmate::test {

// Each element that holds text, by its path ("Task/Settings/Enabled"), with that text; an
// error of the XML is put under "error".
inline QMap<QString, QString> xmlLeaves(const QString& text) {
    QXmlStreamReader xml(text);
    QMap<QString, QString> found;
    QStringList path;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement())
            path << xml.name().toString();
        else if (xml.isEndElement())
            path.removeLast();
        else if (xml.isCharacters() && !xml.isWhitespace())
            found[path.join('/')] = xml.text().toString();
    }
    if (xml.hasError())
        found["error"] = xml.errorString();
    return found;
}

} // namespace trillmate::test
