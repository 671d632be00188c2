#pragma once

#include <QRect>
#include <QScrollBar>

// The log's scroll bar. Each received line changes its range and then its value, and a scroll bar
// is costly to draw; in a log of many lines the handle moves by less than a pixel a line. So it
// is repainted once the handler is done, and only when what it shows has changed.
class LogScrollBar : public QScrollBar {
public:
    explicit LogScrollBar(QWidget* parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look&) const = default;
    };
    Look look() const;

    Look shown_;            // as last painted
    bool checkDue_ = false; // a look at the changes is queued
};
