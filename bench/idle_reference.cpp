// A clock label refreshed from a 1 ms timer, the way a naive port would keep it current.
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QLabel clock;
    clock.resize(129, 20);
    clock.show();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &clock, [&clock] {
        clock.setText(QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd H:mm:ss")));
    });
    timer.start(1);
    return app.exec();
}
