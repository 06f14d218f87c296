#include "cli.h"
#include "history_hook.h"
#include "main_form.h"
#include "recorder.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // A command runs without a window, and so without a display.
    if (argc > 1 && cli::isCommand(QString::fromLocal8Bit(argv[1]))) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Tolvane"));
        return cli::run(QCoreApplication::arguments().mid(1));
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tolvane"));

    // The decoders and viewers exchange their files with Tolvane in the
    // directory it was started in. The last session's input and panels
    // come back from the application's own data folder.
    MainForm form;
    history::Recorder recorder;
    recordRunsOf(form, recorder);
    form.show();
    return app.exec();
}
