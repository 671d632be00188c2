#include "ErrorReport.h"

#include <QApplication>
#include <QMessageBox>

void showErrorReport(QWidget* parent, const QString& text)
{
    QMessageBox::critical(parent, QApplication::applicationName(), text);
}

void runGuarded(QWidget* parent, const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        showErrorReport(parent, QString::fromUtf8(error.what()));
    } catch (...) {
        showErrorReport(parent, QStringLiteral("Unknown error"));
    }
}
