// The yardstick of the launch benchmark: the least a Qt Widgets window costs.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare"));
    auto* label = new QLabel(QStringLiteral("A bare Qt Widgets window"), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(960, 680);
    window.show();
    return application.exec();
}
