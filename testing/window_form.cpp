/*
 * Parses the form's XML in one pass and answers the lookups from the result. The first lookup
 * makes TheForm() run ReadForm(), which keeps a stack of open widgets and one of open elements to
 * know whose property it has reached. A form that cannot be opened or parsed yields empty answers.
 */
#include "testing/window_form.h"

#include <QFile>
#include <QMap>
#include <QStringList>
#include <QXmlStreamReader>

#include <optional>

namespace brelsamo::testing {

namespace {

struct Form {
    QString topLevel;
    QMap<QString, QRect> geometry;  // by control
    QMap<QString, QString> styleSheet;
    std::optional<QPoint> topLevelPos;
};

// The integer fields (x, y, width, height) of the element the reader is in.
QMap<QString, int> Fields(QXmlStreamReader& xml)
{
    QMap<QString, int> fields;
    // Ends at the parent's end tag, which is consumed here.
    while (xml.readNextStartElement()) {
        const QString name = xml.name().toString();
        fields[name] = xml.readElementText().toInt();
    }
    return fields;
}

Form ReadForm()
{
    Form form;
    QFile file(QStringLiteral(BRELSAMO_MAIN_WINDOW_FORM));
    if (!file.open(QIODevice::ReadOnly))
        return form;
    QXmlStreamReader xml(&file);
    QStringList widgets;   // the enclosing widgets, innermost last
    QStringList elements;  // the enclosing elements, innermost last
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == u"widget")
                widgets.removeLast();
            elements.removeLast();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QString element = xml.name().toString();
        const QString name = xml.attributes().value(QStringLiteral("name")).toString();
        if (element == u"widget") {
            widgets << name;
            if (form.topLevel.isEmpty())
                form.topLevel = name;
        } else if (element == u"property" && !elements.isEmpty() && elements.last() == u"widget") {
            // Only a property directly under a widget gets here; one inside a layout or an action
            // has that element last on the stack.
            const QString& widget = widgets.last();
            if (name == u"geometry" && xml.readNextStartElement()) {
                const QMap<QString, int> f = Fields(xml);
                form.geometry[widget] = QRect(f.value("x"), f.value("y"), f.value("width"), f.value("height"));
                // Fields has consumed the inner element's end tag, so this reads on past the
                // property's own. The main loop never sees that end tag, so the property must not
                // be pushed onto elements either: hence the continue.
                xml.skipCurrentElement();  // the property
                continue;
            }
            if (name == u"pos" && widget == form.topLevel && xml.readNextStartElement()) {
                const QMap<QString, int> f = Fields(xml);
                form.topLevelPos = QPoint(f.value("x"), f.value("y"));
                xml.skipCurrentElement();
                continue;
            }
            if (name == u"styleSheet" && xml.readNextStartElement()) {
                form.styleSheet[widget] = xml.readElementText();
                xml.skipCurrentElement();
                continue;
            }
        }
        elements << element;
    }
    // Drops what was gathered before the error, so that no caller gets half a form.
    if (xml.hasError())
        return {};
    return form;
}

const Form& TheForm()
{
    // Read once per process; the reference stays valid for later lookups.
    static const Form form = ReadForm();
    return form;
}

}  // namespace

QRect DesignedOuterGeometry()
{
    const Form& form = TheForm();
    // The optional tells a missing pos from one at (0, 0).
    if (!form.topLevelPos || !form.geometry.contains(form.topLevel))
        return {};
    return QRect(*form.topLevelPos, form.geometry[form.topLevel].size());
}

QRect DesignedGeometry(const QString& control) { return TheForm().geometry.value(control); }

// Ordered by control name, as QMap sorts its keys, not by place in the form.
QStringList DesignedStyleSheets() { return TheForm().styleSheet.values(); }

}  // namespace brelsamo::testing
