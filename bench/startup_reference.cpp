// The least a Qt Widgets window can be: a label and a line edit, shown and focused.
#include "probe_ready.h"

#include <QLabel>
#include <QLineEdit>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(338, 208);
    auto* label = new QLabel(QStringLiteral("所属"), &window);
    label->move(8, 43);
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(40, 40, 233, 18);
    ReadyProbe probe(window, *edit);
    window.show();
    edit->setFocus();
    return app.exec();
}
