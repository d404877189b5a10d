// The yardstick for the launch figure: a Qt Widgets window with a label and
// a button, the app's default size, nothing else.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("A bare Qt Widgets window"), &window));
    layout->addWidget(new QPushButton(QStringLiteral("Button"), &window));
    layout->addStretch();
    window.resize(960, 680);
    window.show();
    return application.exec();
}
