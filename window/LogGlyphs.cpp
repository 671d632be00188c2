/*
 * Looks glyphs up in two tables of 256 entries, which the constructor fills from the raw font
 * once. width() adds up the advances that row() then places the glyphs by, so a row is drawn as
 * wide as it was measured. One character without a glyph in the table sends the whole text to a
 * QStaticText instead, and draw() paints whichever of the two the row holds.
 */
#include "LogGlyphs.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

LogGlyphs::LogGlyphs(const QFont& font) : font_(font), raw_(QRawFont::fromFont(font))
{
    const QFontMetricsF metrics(font);
    ascent_ = metrics.ascent();
    rowHeight_ = std::max(1, int(std::ceil(metrics.height())));
    QString codePage;
    for (char16_t c = 0; c < 256; ++c)
        codePage += QChar(c);
    const QList<quint32> glyphs = raw_.glyphIndexesForString(codePage);
    // With the tables left at 0, width() gives none for any text but an empty one, and the text
    // goes through layout.
    if (glyphs.size() != 256)
        return;
    const QList<QPointF> advances = raw_.advancesForGlyphIndexes(glyphs);
    for (std::size_t c = 0; c < 256; ++c) {
        const bool printable = (c >= 0x20 && c < 0x7F) || c >= 0xA0;
        glyphs_[c] = printable ? glyphs[qsizetype(c)] : 0;
        advances_[c] = advances[qsizetype(c)].x();
    }
}

std::optional<qreal> LogGlyphs::width(QStringView text) const
{
    qreal sum = 0;
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        if (code >= glyphs_.size() || glyphs_[code] == 0)
            return std::nullopt;
        sum += advances_[code];
    }
    return sum;
}

LogGlyphs::Row LogGlyphs::row(const QString& text) const
{
    Row made;
    // A width also proves that the characters' codes are below 256, so the lookups below stay
    // within the tables.
    if (!width(text)) {
        made.laidOut.setText(text);
        made.laidOut.setTextFormat(Qt::PlainText);
        made.laidOut.prepare(QTransform(), font_);
        return made;
    }
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(text.size());
    positions.reserve(text.size());
    qreal x = 0;
    for (const QChar character : text) {
        glyphs << glyphs_[character.unicode()];
        positions << QPointF(x, 0);
        x += advances_[character.unicode()];
    }
    made.looked.setRawFont(raw_);
    made.looked.setGlyphIndexes(glyphs);
    made.looked.setPositions(positions);
    return made;
}

void LogGlyphs::draw(QPainter& painter, QPointF at, const Row& row) const
{
    // A glyph run is placed by its baseline, a static text by its top left corner.
    if (!row.looked.isEmpty())
        painter.drawGlyphRun(at + QPointF(0, ascent_), row.looked);
    else if (!row.laidOut.text().isEmpty())
        painter.drawStaticText(at, row.laidOut);
}
