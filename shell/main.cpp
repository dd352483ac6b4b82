// The program entry: high-DPI attributes, the application in the "Fusion" style, the main window.
#include <QApplication>
#include <QStyleFactory>

#include "shell/main_window.h"

int main(int argc, char* argv[]) {
    // Both attributes must be set before the application object exists; a failure is ignored.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    // Windows' 125 % and 150 % as they are, not rounded to 100 % and 200 %: at 150 % on a
    // 1920x1080 screen the window has 1280x720 pixels to fit in, not 960x540.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));

    // A run still going when the window closes is waited for in the window's destructor; the
    // program then ends with the event loop's exit code.
    tabrova::gui::MainWindow window;
    window.show();
    return app.exec();
}
