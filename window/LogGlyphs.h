#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QStaticText>

#include <array>
#include <optional>

class QPainter;

// The glyphs of the log's text in the log's font. Nearly all of that text is the code page's
// printable characters, one glyph each with an advance of its own: for those a line's width is a sum
// and a row's glyphs are looked up, with no layout. Any other text (a character of another script,
// one that the font lacks) goes through Qt's text layout.
class LogGlyphs {
public:
    explicit LogGlyphs(const QFont& font);

    // A row's glyphs, made once and drawn as often as it shows.
    struct Row {
        QGlyphRun looked;    // the code page's characters
        QStaticText laidOut; // any other text
    };

    // The width of a text of the code page's printable characters; none for any other text.
    std::optional<qreal> width(QStringView text) const;
    Row row(const QString& text) const;
    // At the row's top left corner.
    void draw(QPainter& painter, QPointF at, const Row& row) const;
    int rowHeight() const { return rowHeight_; }

private:
    QFont font_;
    QRawFont raw_;
    qreal ascent_ = 0;
    int rowHeight_ = 1;
    std::array<quint32, 256> glyphs_{}; // 0: not printable, or not in the font
    std::array<qreal, 256> advances_{};
};
