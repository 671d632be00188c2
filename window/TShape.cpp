#include "TShape.h"

#include <QPainter>

TShape::TShape(QWidget* parent) : QWidget(parent)
{
    // It paints every pixel it has, so a change of colour need not repaint the group box behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TShape::setBrushColor(const QColor& colour)
{
    if (colour == brushColor_)
        return;
    brushColor_ = colour;
    update();
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Whatever the scale leaves outside the outline shows the background, as behind a see-through widget.
    painter.fillRect(rect(), palette().window());
    painter.setPen(QPen(Qt::black, 0)); // cosmetic: one device pixel at any scale
    painter.setBrush(brushColor_);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
