#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <functional>

namespace velkast::test {

// Runs the event loop until the condition holds or the time is up.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(3))
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout.count())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the event loop for a while, for checks that nothing happens.
inline void settle(std::chrono::milliseconds duration = std::chrono::milliseconds(100))
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < duration.count())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Answers the message boxes that an action shows, keeping their texts.
class MessageBoxCatcher {
public:
    MessageBoxCatcher()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text());
                box->accept();
            }
        });
        timer_.start(10);
    }

    QStringList texts;

private:
    QTimer timer_;
};

} // namespace velkast::test
