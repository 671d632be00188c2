/*
 * Folds a burst of range and value changes into one queued check, which repaints only if the
 * handle's rectangle or an end state differs from the last paint.
 */
#include "LogScrollBar.h"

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

void LogScrollBar::sliderChange(SliderChange change)
{
    if (change == SliderOrientationChange) {
        QScrollBar::sliderChange(change);
        return;
    }
    if (checkDue_)
        return;
    checkDue_ = true;
    // Runs from the event loop after the current handler returns; with this as context, it is
    // dropped if the bar is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            checkDue_ = false;
            if (look() != shown_)
                update();
        },
        Qt::QueuedConnection);
}

void LogScrollBar::paintEvent(QPaintEvent* event)
{
    // Taken on every paint, whatever caused it, so the next check compares with what was last
    // drawn.
    shown_ = look();
    QScrollBar::paintEvent(event);
}
