// A Tolvane stand-in for the tests: starts one APEX V1 run on the input
// "held" in the directory it is given, as a window does, and keeps running
// until it is killed.
#include "decoder_run.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    DecoderRun run(QString::fromLocal8Bit(argv[1]));
    run.start(FloatType::ApexV1, QStringLiteral("held"));
    return app.exec();
}
