#pragma once

#include <QRect>
#include <QScrollBar>

// The log's scroll bar. Each line changes its range and then its value, and a scroll bar is costly
// to draw; in a log of many lines the handle moves by less than a pixel a line. So the log sets both
// at once, and the bar is repainted only when what it shows has changed.
class LogScrollBar : public QScrollBar {
public:
    explicit LogScrollBar(QWidget* parent = nullptr);

    // Rows from 0 to `maximum` at the top of the view, `page` of them shown, the top one `value`; no
    // signal tells of it.
    void show(int maximum, int page, int value);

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

    Look shown_;           // as last painted
    bool setting_ = false; // in show(), which looks at the changes once they are all made
};
