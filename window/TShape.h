#pragma once

#include <QColor>
#include <QWidget>

// An indicator: a rectangle filled with its brush colour inside a one-pixel
// black outline.
class TShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)

public:
    explicit TShape(QWidget* parent = nullptr);

    QColor brushColor() const { return brushColor_; }
    // Repaints only when the colour really changes.
    void setBrushColor(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor brushColor_{Qt::white};
};
