#include "LogScrollBar.h"

#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>

LogScrollBar::LogScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent)
{
}

LogScrollBar::Look LogScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    // The ends decide whether a style shows its arrows as enabled.
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
}

void LogScrollBar::show(int maximum, int page, int value)
{
    // Silent: the view that sets the bar to itself need not hear it back, and the scroll area would
    // lay out its bars again, in an event of its own, for each range that a new line changes.
    const QSignalBlocker silent(this);
    setting_ = true;
    setRange(0, maximum);
    setPageStep(page);
    setSingleStep(1);
    setValue(value);
    setting_ = false;
    if (look() != shown_)
        update();
}

void LogScrollBar::sliderChange(SliderChange change)
{
    if (!setting_)
        QScrollBar::sliderChange(change);
}

void LogScrollBar::paintEvent(QPaintEvent* event)
{
    // Taken on every paint, whatever caused it, so the next check compares with what was last
    // drawn.
    shown_ = look();
    QScrollBar::paintEvent(event);
}
