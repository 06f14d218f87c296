#include "main_form.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tolvane"));

    // The decoders and viewers exchange their files with Tolvane in the
    // directory it was started in. The last session's input and panels
    // come back from the application's own data folder.
    MainForm form;
    form.show();
    return app.exec();
}
