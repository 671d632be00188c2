// The floor for start-up and memory: a Qt window of Velkast's size that does nothing.
// With "--note" it shows Velkast's set-up note in Velkast's font, and nothing else: the
// floor for any window that draws that text.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char* argv[])
{
    const bool withNote = argc > 1 && std::strcmp(argv[1], "--note") == 0;
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.setFixedSize(350, 295);
    if (withNote) {
        QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                                   {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"),
                                    QStringLiteral("IPAGothic")});
        window.setFont(QFont(QStringLiteral("Tahoma"), 8));
        auto* note = new QLabel(
            QStringLiteral("※ DO : MODE = H, L, H / DI : H, H, L + EABK（アンサーバック有効）"), &window);
        note->move(8, 279);
    }
    window.show();
    return QApplication::exec();
}
