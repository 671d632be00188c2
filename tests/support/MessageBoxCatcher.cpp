#include "MessageBoxCatcher.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace velkast::test {

namespace {
// Marks a box that a catcher has taken, so that the ones made earlier leave it alone.
constexpr char takenProperty[] = "velkastTestTaken";
} // namespace

MessageBoxCatcher::MessageBoxCatcher(Expectation expectation) : expectation_(expectation)
{
    // Filters installed later see events first.
    QApplication::instance()->installEventFilter(this);
}

MessageBoxCatcher::~MessageBoxCatcher()
{
    QApplication::instance()->removeEventFilter(this);
}

bool MessageBoxCatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show)
        return false;
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (!box || box->property(takenProperty).toBool())
        return false;
    box->setProperty(takenProperty, true);
    texts.push_back(box->text());
    if (expectation_ == Expectation::Unexpected)
        ADD_FAILURE() << "unexpected message box: " << box->text().toStdString();
    // Shown means its own event loop is about to run; the answer waits for it.
    QMetaObject::invokeMethod(box, &QMessageBox::accept, Qt::QueuedConnection);
    return false;
}

} // namespace velkast::test
