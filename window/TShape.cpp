#include "TShape.h"

#include <QPainter>

TShape::TShape(QWidget* parent) : QWidget(parent)
{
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
    painter.setPen(QPen(Qt::black, 0)); // cosmetic: one device pixel at any scale
    painter.setBrush(brushColor_);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
