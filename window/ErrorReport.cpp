/*
 * Shows the error in a modal critical box, returning once it is dismissed.
 */
#include "ErrorReport.h"

#include <QApplication>
#include <QMessageBox>

void showErrorReport(QWidget* parent, const QString& text)
{
    QMessageBox::critical(parent, QApplication::applicationName(), text);
}
