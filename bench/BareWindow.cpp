// The floor for start-up and memory: a Qt window of Velkast's size that does nothing.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.setFixedSize(350, 295);
    window.show();
    return QApplication::exec();
}
