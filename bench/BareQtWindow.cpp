// The floor under the station's start-up: a bare Qt window that writes one line beside its
// executable when it is shown, as the station's splash does into its log.
#include <fstream>

#include <QApplication>
#include <QShowEvent>
#include <QWidget>

namespace {

class BareWindow : public QWidget {
protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        std::ofstream(QCoreApplication::applicationFilePath().toStdString() + ".log.txt",
                      std::ios::app)
            << "BareWindow shown\n";
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    BareWindow window;
    window.resize(752, 350);
    window.show();
    return app.exec();
}
